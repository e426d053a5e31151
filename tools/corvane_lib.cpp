// The shared library is the subsystem archives linked whole; this file only
// gives the target a source of its own.
