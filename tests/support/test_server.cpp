/*
 * Gives each API test a fresh temporary data directory and runs the real HTTP server in this
 * process on its own thread. The destructor stops serving, joins the thread, then closes the
 * server.
 */
#include "support/test_server.hpp"

#include <cstdlib>
#include <stdexcept>

#include "server/app.hpp"
#include "server/routes.hpp"

namespace zentavo::testing {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zentavo-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TestServer::TestServer() {
    ::setenv("ZENTAVO_STATIC_DIR", ZENTAVO_TEST_STATIC, 0);
    set_data_dir_for_tests((dir_.path() / "data").string());
    init();
    register_all_endpoints();
    server_ = std::make_unique<HttpServer>(0);
    thread_ = std::thread([this] { server_->serve(); });
}

TestServer::~TestServer() {
    // Shutdown comes first so serve() returns and the join can finish.
    server_->shutdown();
    if (thread_.joinable()) thread_.join();
    server_->close();
}

}  // namespace zentavo::testing
