/*
 * Provides the process-wide derivation mutex and a scope that holds it alongside an immediate
 * transaction, rolled back unless commit() runs.
 */
#include "calc/derive_lock.hpp"

namespace zentavo {

std::mutex& derive_mutex() {
    static std::mutex m;
    return m;
}

DerivationScope::DerivationScope(Connection& conn) : lock_(derive_mutex()), conn_(conn) {
    if (!conn_.in_transaction()) {
        conn_.db().exec("BEGIN IMMEDIATE");
        began_ = true;
    }
}

DerivationScope::~DerivationScope() {
    if (began_ && !committed_) {
        try {
            conn_.rollback();
        } catch (...) {
        }
    }
}

void DerivationScope::commit() {
    conn_.commit();
    committed_ = true;
}

}  // namespace zentavo
