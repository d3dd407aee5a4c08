// The camera-raw library: decoding through the LibRaw layer, demosaicing, linear images and the
// DNG writer. It grows in later steps; for now it only anchors the library target.
namespace rawlib {
int version() { return 1; }
}  // namespace rawlib
