#pragma once
// A fake site for tests and hand checks: a real HTTP or HTTPS server on
// 127.0.0.1 that speaks the site's JSON API ("/cgi-bin/uapi_desktop.cgi?format=json")
// and its upload server ("/put_chunk_mt.cgi", "/api.cgi") over one in-memory
// account. It records every request and can be scripted per operation to
// answer with another status or body, to stall, or to drop the connection.
//
// Typical test use:
//     auto site = plim::fake_site::FakeSite::start({.https = true}).value();
//     plim::api::test_hooks::trust_test_ca_pem_for_tests_only(site->ca_pem());
//     plim::api::ApiClient client(site->base_url());
//
// HTTPS uses a certificate authority generated at start (or given in
// Options); the program's client trusts it only through the test-only call
// above (api/http_agent.hpp). The server never binds anything but 127.0.0.1.
//
// Redirect helpers: a request whose path starts with "/hops/N/" (N > 0) is
// answered 307 with the location "/hops/{N-1}/...", and "/hops/0/" is
// stripped, so a client built for "http://127.0.0.1:P/hops/3" needs three
// redirects to reach the API. A scripted Fault with a 3xx status and a
// location redirects anywhere, another site included.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "api/records.hpp"
#include "tools/fake_site/http_server.hpp"

namespace plim::fake_site {

struct LoggedRequest {
    std::string method;
    std::string target;  // the request line's target, as sent
    std::string path;
    std::string query;
    std::vector<Header> headers;  // in the order received
    std::string body;             // raw bytes; chunk bodies are kept in the chunk store instead
    std::uint64_t body_size = 0;

    // First header of that name (any case), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    // The body decoded as a form, pairs in order.
    std::vector<std::pair<std::string, std::string>> form() const;
    std::optional<std::string> field(std::string_view key) const;
    // The form's "op" field, or "put_chunk" for a chunk PUT; empty otherwise.
    std::string op() const;
};

// What a scripted request gets instead of the normal answer.
struct Fault {
    int status = 0;                     // 0 keeps the normal status
    std::optional<std::string> body{};  // replaces the normal body
    std::string content_type{};  // default: JSON when the body starts with "{" or "[", else HTML
    std::string location{};      // sent as a Location header; pair it with a 3xx status
    std::chrono::milliseconds delay{0};  // stall before the response head
    bool drop = false;                   // close the connection instead of answering
    bool drop_mid_body = false;          // close after reading half of the request body
    // After the request was carried out (a chunk kept, a file stored): close
    // the connection instead of answering, so the client never learns the outcome.
    bool lose_answer = false;
    // After the request was carried out: send the head at once, then the
    // body one byte per `trickle` (never stalled long enough to look dead).
    std::chrono::milliseconds trickle{0};
    int times = -1;                      // how many matching requests it applies to; -1 = all

    // A server that goes silent for good (until the site stops): after the
    // status line, after the whole head and part of the body, or (chunk
    // uploads) before reading any of the request body.
    enum class Stall { None, AfterStatusLine, MidBody, Unread };
    Stall stall = Stall::None;
};

struct Certificates {
    std::string ca_pem;    // the authority a client must trust
    std::string cert_pem;  // the server's certificate for 127.0.0.1 and localhost
    std::string key_pem;
};

// A fresh authority (random serial and name) and a server certificate signed by it.
tl::expected<Certificates, std::string> make_test_certificates();

struct Options {
    std::uint16_t port = 0;  // 0: a free port
    bool https = false;
    std::optional<Certificates> certificates{};  // for https; made fresh when absent
    bool keep_chunks = true;                     // false: chunk bytes are counted and dropped
    // How long the chunks of an upload session are kept without news of it
    // (a chunk or an import); 0 keeps them until their import.
    std::chrono::seconds chunk_ttl{0};
};

struct Account {
    std::string login = "tester";
    std::string password = "secret";
    std::string key = "0123456789abcdef0123456789abcdef";
    std::string site_name = "Fake Site";
    std::uint64_t max_upload_filesize = std::uint64_t(10) << 30;
    api::Stat stat{0.0, 0, std::uint64_t(50) << 30};
    std::vector<api::Folder> folders;
    std::vector<api::File> files;
    std::uint64_t next_id = 1000;
};

// A few folders and files with realistic names (the executable's default).
Account sample_account();

struct StoredFile {
    std::string code;
    std::string name;
    std::uint64_t folder = 0;
    bool is_public = false;
    std::uint64_t size = 0;
    std::string bytes;  // empty unless chunks are kept
};

class FakeSite {
public:
    static tl::expected<std::unique_ptr<FakeSite>, std::string> start(Options options = {});
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:N" or "https://127.0.0.1:N".
    std::string base_url() const;
    // The authority of an HTTPS site (empty for HTTP).
    const std::string& ca_pem() const;
    void stop();
    // TCP connections accepted so far: shows whether clients reuse connections.
    std::uint64_t connections_accepted() const;

    // The account, and the sessions a sign-in opens.
    Account account() const;
    void set_account(Account account);
    void update_account(const std::function<void(Account&)>& change);
    std::string open_session();  // a valid token, as a sign-in would hand out
    void expire_sessions();      // every later API call answers "Session expired"

    // Scripted answers. `op` is an API operation ("api_get_stat", ...),
    // "put_chunk" or "import_files". A chunk fault by offset (X-Seek-To) is
    // looked at before the "put_chunk" one.
    void script(std::string op, Fault fault);
    void script_chunk(std::uint64_t offset, Fault fault);
    void clear_faults();

    // A fault plan of the test's own (random faults for long runs): asked for
    // every API, chunk and import request that no scripted fault applies to.
    // A chunk request comes without its body. Called on the server's
    // connection threads, so it must be safe to call concurrently.
    using FaultPicker = std::function<std::optional<Fault>(const LoggedRequest&)>;
    void set_fault_picker(FaultPicker picker);

    // The upload server address that api_start_upload hands out; default
    // base_url() + "/".
    void set_upload_url(std::string url);
    // Import answers carry `links` as a list of strings instead of an object.
    void set_import_links_as_list(bool as_list);
    // The bytes stored for one chunk, by upload session number and offset.
    std::optional<std::string> chunk(std::string_view sid, std::uint64_t offset) const;
    std::vector<StoredFile> stored_files() const;
    // The files stored since the last call, which the site then forgets (so
    // that a long run does not keep every byte).
    std::vector<StoredFile> take_stored_files();
    std::uint64_t chunk_bytes_received() const;
    // Body bytes of chunk requests as they arrive, accepted or not, counted
    // read by read when chunks are not kept (a kept chunk counts once whole).
    std::uint64_t chunk_bytes_arrived() const;
    // Forgets the chunks of one upload session, or of all of them, as a server
    // that restarted or expired them would.
    void forget_upload(std::string_view sid);
    void forget_uploads();
    // Offsets of the chunks the site holds for a session.
    std::vector<std::uint64_t> chunk_offsets(std::string_view sid) const;
    // While on, every request is dropped unanswered as soon as it arrives (a
    // network outage as the client sees it).
    void set_outage(bool on);
    // Requests the site dropped because of an outage.
    std::uint64_t dropped_in_outage() const;

    std::vector<LoggedRequest> requests() const;
    // Requests whose op() is `op`.
    std::vector<LoggedRequest> requests_for(std::string_view op) const;
    void clear_log();

    struct State;

private:
    FakeSite() = default;
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpServer> server_;
};

// Form decoding as the site does it ("+" is a space, "%XX" a byte).
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body);

}  // namespace plim::fake_site
