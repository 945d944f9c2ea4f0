// Carries the precompiled GoogleTest headers that the test binaries reuse.
