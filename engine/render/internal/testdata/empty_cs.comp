#version 460
// A compute shader with no resources, for dispatches recorded on the software driver.
layout(local_size_x = 2, local_size_y = 1) in;
void main() {}
