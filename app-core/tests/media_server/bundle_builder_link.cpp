// The bundle writer of the kvx_format tests, compiled into this suite as well: the local route
// serves entries of real bundles. Each test folder is its own executable, so the helper's
// source is included rather than linked.
#include "kvx_format/bundle_builder.cpp"  // NOLINT(bugprone-suspicious-include)
