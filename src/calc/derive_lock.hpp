#pragma once
// Serialises the derivations of plan purchases, stock dividend records and
// fund dividend records across the whole process, wherever they run (summary
// requests, the update run), so a plan deduction is inserted at most once and
// no refresh fails on a unique key.
//
// Each of sync_plans, sync_dividends and sync_fund_dividends takes the lock
// itself; callers do not hold it around them (it is not recursive). Call them
// on a connection without an open transaction.
#include <mutex>

#include "storage/database.hpp"

namespace zentavo {

// The one process-wide lock of the derivations.
std::mutex& derive_mutex();

// Held for the length of one derivation: the process-wide lock, and an
// immediate write transaction on the connection, so that what the derivation
// reads cannot change under it from another connection (the editing API, or
// another process) before it commits. Without commit() the transaction it
// began is rolled back when the scope ends.
class DerivationScope {
public:
    explicit DerivationScope(Connection& conn);
    ~DerivationScope();
    DerivationScope(const DerivationScope&) = delete;
    DerivationScope& operator=(const DerivationScope&) = delete;

    void commit();

private:
    std::lock_guard<std::mutex> lock_;
    Connection& conn_;
    bool began_ = false;
    bool committed_ = false;
};

}  // namespace zentavo
