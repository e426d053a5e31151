// The host stand-in as a shared library: its archive linked whole. This file
// holds nothing of its own; a library target needs one source.
