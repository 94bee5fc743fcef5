// Tests of streams.cpp come with it.
