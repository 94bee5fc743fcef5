// Tests of tethers.cpp come with it.
