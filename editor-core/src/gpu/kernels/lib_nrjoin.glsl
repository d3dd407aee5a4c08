// lib_nrjoin: filled in with the kernels that use it.
