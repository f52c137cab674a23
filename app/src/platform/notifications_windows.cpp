// Windows: no desktop notifications yet. Toast notifications need the
// program registered with a Start-menu shortcut carrying its application id,
// which an installer provides; until there is one, notices are dropped here.

#include "platform/desktop_integration.hpp"

namespace plim::app::platform {

namespace {

class SilentNotifier final : public Notifier {
public:
    void show(const std::string&, const std::string&) override {}
    void flush() override {}
};

}  // namespace

std::unique_ptr<Notifier> make_notifier() { return std::make_unique<SilentNotifier>(); }

}  // namespace plim::app::platform
