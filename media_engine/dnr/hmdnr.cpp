// A stand-in for the noise-reduction plug-in that the media engine runs on the platforms it is
// made for; it has no Linux build. The SDK only finds the plug-in and its model beside its own
// file and hands both paths to the engine, whose stand-in records them and filters nothing, so
// this library has nothing to do beyond existing where a real one would and loading cleanly.

extern "C" {

/// What this plug-in is, for a person inspecting a build tree.
__attribute__((visibility("default"))) const char* hmdnr_description() {
    return "zarvo parla noise-reduction stand-in: no filtering";
}

}  // extern "C"
