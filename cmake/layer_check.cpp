// The layer linked on its own: see Layers.cmake.
