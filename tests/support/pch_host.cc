// The one source of test_pch, the target that owns the test programs'
// precompiled header; it defines nothing.
