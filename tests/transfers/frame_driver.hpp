#pragma once
// The transfer engine wired to a real backend, driven frame by frame the way
// the program's logic phase drives it: drain events (upload events go to the
// engine), schedule, sample, then drop the rows removed during the frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "backend/backend.hpp"
#include "backend/transfer_engine.hpp"

namespace plim::app::transfers_test {

class BackendHost : public TransferHost {
public:
    BackendHost(Backend backend, EventReceiver receiver)
        : backend_(std::move(backend)), receiver_(std::move(receiver)) {}

    Prefs preferences;
    std::uint64_t folder = 0;
    std::vector<std::string> folder_names;
    std::vector<BackendEvent> events;                             // every event drained, in order
    std::vector<std::shared_ptr<api::TransferControl>> controls;  // of every upload started
    std::vector<std::string> clipboard;
    std::vector<std::string> toasts;
    // The saved accounts and the one shown, kept as the program keeps them:
    // a sign-in's answer saves its account and shows it.
    std::vector<Account> accounts;
    AccountKey shown;

    void submit(BackendCommand command) override {
        if (const auto* start = std::get_if<cmd::StartUpload>(&command)) {
            controls.push_back(start->control);
        }
        backend_.submit(std::move(command));
    }
    void copy_to_clipboard(const std::string& text) override { clipboard.push_back(text); }
    void push_toast(const std::string& text) override { toasts.push_back(text); }
    const Prefs& prefs() const override { return preferences; }
    std::uint64_t current_folder() const override { return folder; }
    std::vector<std::string> current_folder_path() const override { return folder_names; }
    void open_transfers_panel() override {}
    void request_repaint(std::chrono::milliseconds) override {}
    AccountKey active_account() const override { return shown; }
    std::optional<Account> saved_account(const AccountKey& key) const override {
        for (const auto& a : accounts) {
            if (key_of(a) == key) return a;
        }
        return std::nullopt;
    }

    // What the program does with a sign-in's answer: saves the account (in
    // place of the one with the same host and user) and shows it.
    void signed_in(const Account& account) {
        auto same = std::find_if(accounts.begin(), accounts.end(),
                                 [&](const Account& a) { return key_of(a) == key_of(account); });
        if (same != accounts.end()) {
            *same = account;
        } else {
            accounts.push_back(account);
        }
        shown = key_of(account);
        backend_.activate(account);
    }

    EventReceiver& receiver() { return receiver_; }
    const Backend& backend() const { return backend_; }

    template <typename E>
    std::vector<E> events_of() const {
        std::vector<E> out;
        for (const auto& e : events) {
            if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
        }
        return out;
    }

private:
    Backend backend_;
    EventReceiver receiver_;
};

class FrameDriver {
public:
    // `clock` drives the engine (waits before retries); the steady clock by default.
    explicit FrameDriver(ServiceFactory factory, TransferEngine::Clock clock = {})
        : engine(std::move(clock)), host(make_host(std::move(factory))) {}
    FrameDriver(const FrameDriver&) = delete;
    FrameDriver& operator=(const FrameDriver&) = delete;

    // Upload threads must not outlive the test that set up their service:
    // cancel whatever still runs and wait for every upload to report.
    ~FrameDriver() {
        for (const auto& control : host.controls) control->cancel();
        run_until([this] { return uploads_ended() == host.controls.size(); }, "every upload to end",
                  std::chrono::seconds(20));
    }

    std::size_t uploads_ended() const {
        return host.events_of<ev::UploadFinished>().size() +
               host.events_of<ev::UploadFailed>().size();
    }

    TransferEngine engine;
    BackendHost host;

    // One logic phase, after waiting up to `wait` for an event to arrive.
    void frame(std::chrono::milliseconds wait = std::chrono::milliseconds(2)) {
        std::optional<BackendEvent> event = host.receiver().recv_for(wait);
        while (event) {
            host.events.push_back(*event);
            engine.on_event(host, *event);
            if (const auto* s = std::get_if<ev::SignedIn>(&*event)) {
                host.signed_in(s->account);
                engine.release_held(key_of(s->account));
            } else if (const auto* f = std::get_if<ev::UploadFinished>(&*event)) {
                engine.on_upload_finished(host, *f);
            } else if (const auto* f = std::get_if<ev::UploadFailed>(&*event)) {
                engine.on_upload_failed(host, *f);
            } else if (const auto* f = std::get_if<ev::FolderFilesFound>(&*event)) {
                engine.on_folder_files(*f);
            } else if (const auto* f = std::get_if<ev::FolderWalkDone>(&*event)) {
                engine.on_folder_walk_done(*f);
            }
            event = host.receiver().try_recv();
        }
        engine.schedule(host);
        engine.sample(host);
        engine.end_frame();
    }

    // Runs frames until `done` holds; fails the test after `limit`.
    bool run_until(const std::function<bool()>& done, const char* what,
                   std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "timed out waiting for: " << what;
                return false;
            }
            frame();
        }
        return true;
    }

    const Transfer* find(std::uint64_t id) const { return engine.find(id); }
    std::optional<TransferState> state(std::uint64_t id) const {
        const Transfer* t = engine.find(id);
        if (t == nullptr) return std::nullopt;
        return t->state;
    }

private:
    static BackendHost make_host(ServiceFactory factory) {
        auto [backend, receiver] = Backend::create([] {}, std::move(factory));
        return BackendHost(std::move(backend), std::move(receiver));
    }
};

}  // namespace plim::app::transfers_test
