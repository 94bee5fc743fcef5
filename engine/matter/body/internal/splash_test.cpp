// Tests of splash.cpp come with it.
