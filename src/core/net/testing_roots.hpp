#pragma once
// Test-only trust hook for the process-wide HTTP clients. Only test code
// calls this; the launcher itself never adds roots. It can only widen the
// set of accepted authorities by one the caller holds the key of; it
// cannot turn verification off.

#include <string>

namespace morvane::net::test_hooks {

/// Adds a root certificate (PEM text) that document_client() and
/// download_client() trust from now on, beside Mozilla's set. Requests
/// prepared before the call keep the trust they were prepared with.
void trust_extra_root(std::string pem);

}  // namespace morvane::net::test_hooks
