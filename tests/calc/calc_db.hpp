#pragma once
// A fresh, initialised database file in a temporary directory, for the
// calculation tests that read or write tables.
#include <memory>

#include "storage/database.hpp"
#include "support/test_server.hpp"

namespace calctest {

class Db {
public:
    Db() : conn_(zentavo::connect_path((dir_.path() / "zentavo.db").string())) { zentavo::init_connection(*conn_); }
    zentavo::Connection& conn() { return *conn_; }
    // A second connection to the same file, as another thread would open.
    std::unique_ptr<zentavo::Connection> open() const {
        return zentavo::connect_path((dir_.path() / "zentavo.db").string());
    }
    // Runs a statement and commits it.
    void exec(const std::string& sql, const zentavo::Args& args = {}) {
        conn_->exec(sql, args);
        conn_->commit();
    }
    std::vector<zentavo::Row> rows(const std::string& sql, const zentavo::Args& args = {}) {
        return conn_->rows(sql, args);
    }

private:
    zentavo::testing::TempDir dir_;
    std::unique_ptr<zentavo::Connection> conn_;
};

}  // namespace calctest
