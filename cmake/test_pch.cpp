// The precompiled header of the test programs is made with this (empty) file.
