// lib_scan4: filled in with the kernels that use it.
