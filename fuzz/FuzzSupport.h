// What the fuzz targets share: a scratch folder of the process, the sample resource folder,
// small pictures, and one pass over a transition resource that touches every slot a host uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Text.h"
#include "kiv/transition.h"

namespace kivfuzz {

// A folder of this process (in memory where the system offers /dev/shm), removed at exit.
const std::string& ScratchFolder();
// Writes the bytes to folder/name and answers the full path.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);
// The built sample resource folder: $KIV_RESOURCES, else Resources beside the executable.
std::string ResourceFolder();
WString Wide(const std::string& text);

// A 32-bit picture of that size with a pattern that differs by seed.
HIMAGE MakePicture(int width, int height, int seed);

// A 4:2:0 picture with its planes.
struct Planes {
  Planes(int width, int height, int seed);
  std::string Y, U, V;
  YUVImage record;
};

// How much of a resource's work one pass asks for.
enum class Depth {
  kTexts,    // names, identifier, duration, thumbnail, availability, clone
  kFrames,   // and a few small frames on both slots (packed and planar), then ReleaseCache
  kStream,   // and a media stream over the resource with two of its frames
};
// One pass over the slots a host uses, checking what the host relies on (out pictures keep their
// size, a clone keeps the identifier and holds one reference, stream frames lie in their planes).
void ExerciseResource(IKIVResource* resource, Depth depth);

// Keeps a value the harness computed from bytes it read, so that the reads are not optimised away.
void Consume(unsigned value);

// Aborts (so that the fuzzer records the input) when the condition fails.
void Check(bool condition, const char* what);

}  // namespace kivfuzz
