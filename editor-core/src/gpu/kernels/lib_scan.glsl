// lib_scan: filled in with the kernels that use it.
