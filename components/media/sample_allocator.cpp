// The shared sample allocator: 32-bit pictures pooled by size.
//
// Bounds: the pictures of the pool, handed out and idle together, take at most kMaxPoolBytes
// (512 MiB); at most kMaxIdle (32) idle pictures are kept. A request that would pass the byte bound
// first frees idle pictures, oldest first, and is refused (null) when that is not enough. A
// reused picture holds whatever its last holder left in it.
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "media_internal.h"

namespace kiv::media {
namespace {

constexpr size_t kMaxPoolBytes = size_t{512} << 20;
constexpr size_t kMaxIdle = 32;

class SamplePool {
 public:
  ~SamplePool() {
    for (const Sample& s : m_idle) DestroyImage(s.image);
  }

  HIMAGE Get(int width, int height) {
    size_t bytes = size_t(width) * size_t(height) * 4;
    std::deque<Sample> evicted;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
        if (it->width == width && it->height == height) {
          Sample s = *it;
          m_idle.erase(std::next(it).base());
          m_out.emplace(s.image, s);
          return s.image;
        }
      }
      while (m_bytes + bytes > kMaxPoolBytes && !m_idle.empty()) {
        m_bytes -= m_idle.front().bytes;
        evicted.push_back(m_idle.front());
        m_idle.pop_front();
      }
      if (m_bytes + bytes > kMaxPoolBytes) {
        Destroy(evicted);
        return nullptr;
      }
      m_bytes += bytes;  // reserved while the picture is made outside the lock
    }
    Destroy(evicted);
    HIMAGE image = CreateImage();
    if (image && !AllocImage(image, width, height, 32)) {
      DestroyImage(image);
      image = nullptr;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (!image) {
      m_bytes -= bytes;
      return nullptr;
    }
    m_out.emplace(image, Sample{image, width, height, bytes});
    return image;
  }

  // A handle the pool did not hand out (or already took back) is left alone.
  void Return(HIMAGE image) {
    HIMAGE destroy = nullptr;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      auto it = m_out.find(image);
      if (it == m_out.end()) return;
      Sample s = it->second;
      m_out.erase(it);
      // A holder that resized the picture gives back something the pool cannot hand out again.
      bool intact = GetImageWidth(image) == s.width && GetImageHeight(image) == s.height &&
                    GetImageBitCount(image) == 32 && size_t(GetImageDataSize(image)) == s.bytes;
      if (intact && m_idle.size() < kMaxIdle) {
        m_idle.push_back(s);
      } else {
        m_bytes -= s.bytes;
        destroy = image;
      }
    }
    DestroyImage(destroy);
  }

 private:
  struct Sample {
    HIMAGE image;
    int width, height;
    size_t bytes;
  };
  static void Destroy(const std::deque<Sample>& samples) {
    for (const Sample& s : samples) DestroyImage(s.image);
  }

  std::mutex m_lock;
  std::unordered_map<HIMAGE, Sample> m_out;
  std::deque<Sample> m_idle;
  size_t m_bytes = 0;
};

SamplePool& Pool() {
  static SamplePool pool;
  return pool;
}

}  // namespace
}  // namespace kiv::media

KIV_API HIMAGE GetSampleFromShareMemAllocator(int width, int height, int kind, const char* label) {
  (void)label;
  if (kind != 1 || !kiv::media::ValidSize(width, height)) return nullptr;
  try {
    return kiv::media::Pool().Get(width, height);
  } catch (...) {
    return nullptr;
  }
}

KIV_API void ReturnSampleToShareMemAllocator(HIMAGE* image) {
  if (!image) return;
  if (*image) {
    try {
      kiv::media::Pool().Return(*image);
    } catch (...) {
    }
  }
  *image = nullptr;
}
