// The shipped transition plug-ins as a host sees them: loaded from bin/Transitions through the
// platform layer, and frames of any of the three render formats to render them on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Portable.h"
#include "kiv/imageproc.h"
#include "kiv/plugin.h"

namespace kivtest {

// One loaded plug-in library and its exports.
struct PluginLibrary {
  std::string stem;
  HMODULE handle = nullptr;
  PFN_GetTransType getType = nullptr;
  PFN_GetTransCount getCount = nullptr;
  PFN_GetTransInfo getInfo = nullptr;

  // bin/Transitions/<stem> with the platform's library suffix, as the loader names it.
  static std::filesystem::path File(const std::string& stem) {
    return ExecutableFolder() / "Transitions" / PathOf(Wide(stem) + KIV_LIBRARY_SUFFIX);
  }

  explicit PluginLibrary(std::string name) : stem(std::move(name)) {
    handle = LoadLibraryW(Wide(File(stem)).c_str());
    if (!handle) return;
    getType = reinterpret_cast<PFN_GetTransType>(GetProcAddress(handle, "GetTransType"));
    getCount = reinterpret_cast<PFN_GetTransCount>(GetProcAddress(handle, "GetTransCount"));
    getInfo = reinterpret_cast<PFN_GetTransInfo>(GetProcAddress(handle, "GetTransInfo"));
  }
  // Libraries stay loaded for the process, as the host keeps them.
};

inline const char* const kStems[] = {"fx_Wipe", "fx_Dissolve", "fx_swirl"};

struct Transition {
  std::string stem;
  const TransPluginInfo* info;
  std::string Name() const {
    std::string s;
    for (const WCHAR* c = info->name; *c; ++c) s += static_cast<char>(*c);
    return s;
  }
};

// Every transition of the three libraries, in load order.
inline const std::vector<Transition>& AllTransitions() {
  static const std::vector<Transition> all = [] {
    std::vector<Transition> list;
    for (const char* stem : kStems) {
      static std::vector<std::unique_ptr<PluginLibrary>> keep;
      keep.push_back(std::make_unique<PluginLibrary>(stem));
      PluginLibrary& lib = *keep.back();
      if (!lib.getCount || !lib.getInfo) continue;
      for (int32_t i = 0; i < lib.getCount(); ++i)
        if (const TransPluginInfo* info = lib.getInfo(i)) list.push_back({stem, info});
    }
    return list;
  }();
  return all;
}

inline const Transition* FindTransition(const std::string& name) {
  for (const Transition& t : AllTransitions())
    if (t.Name() == name) return &t;
  return nullptr;
}

// Test patterns: the sample value of plane (or channel) k at picture column x, picture row y.
inline auto Flat(uint8_t v) {
  return [v](int, int, int) { return v; };
}
inline auto Noise(uint32_t seed) {
  return [seed](int k, int x, int y) {
    uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^
                 (static_cast<uint32_t>(k + 1) * 83492791u) ^ seed;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<uint8_t>(h >> 24);
  };
}
inline auto Gradient(int width, int height, bool reverse) {
  return [=](int k, int x, int y) {
    int v = (x * 160) / std::max(1, width) + (y * 80) / std::max(1, height) + 8 * k;
    return static_cast<uint8_t>(reverse ? 250 - v : v + 4);
  };
}

// Out, from and to pictures of one size in the format a record renders. Planar planes are heap
// blocks that end at the last sample of their last row, as a host's may (so a read or write past
// a plane is caught under AddressSanitizer), with `pad` bytes at the end of every other row and
// `slack` bytes after the last sample. Those bytes must stay untouched; they hold `padding` in
// out, `padding` + 1 in from and `padding` + 2 in to, so that a copy of them shows.
class Frame {
 public:
  static constexpr uint8_t kSentinel = 0xA5;

  Frame(int format, int width, int height, int pad = 0, int slack = 0, uint8_t padding = kSentinel)
      : format_(format), width_(width), height_(height), pad_(pad), slack_(slack) {
    for (int i = 0; i < 3; ++i) pictures_[i] = std::make_unique<Picture>(*this, static_cast<uint8_t>(padding + i));
  }

  template <class From, class To>
  void Fill(const From& from, const To& to) {
    pictures_[1]->Fill(from);
    pictures_[2]->Fill(to);
    pictures_[0]->Fill([](int, int, int) { return kSentinel; });
  }

  // Calls the record's render function for the format.
  int Render(const TransPluginInfo& info, const TransParam& param) {
    if (format_ == kRenderFormatImage)
      return info.renderImage(pictures_[0]->image.get(), pictures_[1]->image.get(), pictures_[2]->image.get(), &param);
    return info.renderYUV(&pictures_[0]->record, &pictures_[1]->record, &pictures_[2]->record, &param);
  }

  int Planes() const { return format_ == kRenderFormatImage ? 4 : 3; }
  int PlaneWidth(int k) const { return format_ == kRenderFormatYUV420 && k > 0 ? (width_ + 1) / 2 : width_; }
  int PlaneRows(int k) const { return format_ == kRenderFormatYUV420 && k > 0 ? (height_ + 1) / 2 : height_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Visits every sample: fn(plane, x, y, out, from, to), y counted from the top of the picture.
  template <class Fn>
  void ForEach(const Fn& fn) const {
    for (int k = 0; k < Planes(); ++k)
      for (int y = 0; y < PlaneRows(k); ++y) {
        const uint8_t* o = pictures_[0]->Address(k, 0, y);
        const uint8_t* a = pictures_[1]->Address(k, 0, y);
        const uint8_t* b = pictures_[2]->Address(k, 0, y);
        const int step = format_ == kRenderFormatImage ? 4 : 1;
        for (int x = 0; x < PlaneWidth(k); ++x) fn(k, x, y, o[x * step], a[x * step], b[x * step]);
      }
  }
  int Out(int k, int x, int y) const { return pictures_[0]->At(k, x, y); }

  // True when the bytes around the samples of every planar picture still hold their padding.
  bool PaddingIntact() const {
    for (const auto& p : pictures_)
      if (!p->PaddingIntact()) return false;
    return true;
  }

  YUVImage* Planar(int i) { return &pictures_[i]->record; }
  HIMAGE Image(int i) { return pictures_[i]->image.get(); }

 private:
  struct ImageDeleter {
    void operator()(KIVImage* image) const { DestroyImage(image); }
  };

  struct Picture {
    const Frame& frame;
    const uint8_t padding;
    std::unique_ptr<KIVImage, ImageDeleter> image;
    std::unique_ptr<uint8_t[]> planes[3];
    size_t bytes[3] = {};
    int stride[3] = {};
    YUVImage record{};

    Picture(const Frame& f, uint8_t paddingByte) : frame(f), padding(paddingByte) {
      if (f.format_ == kRenderFormatImage) {
        image.reset(CreateImage());
        AllocImage(image.get(), f.width_, f.height_, 32);
        return;
      }
      for (int k = 0; k < 3; ++k) {
        // 4:4:4 working copies carry the luma stride on every plane.
        stride[k] = (f.format_ == kRenderFormatYUV444 ? f.width_ : f.PlaneWidth(k)) + f.pad_;
        bytes[k] = static_cast<size_t>(stride[k]) * (f.PlaneRows(k) - 1) + f.PlaneWidth(k) + f.slack_;
        planes[k] = std::make_unique<uint8_t[]>(bytes[k]);
        std::fill_n(planes[k].get(), bytes[k], padding);
      }
      record.width = f.width_;
      record.height = f.height_;
      record.planeY = planes[0].get();
      record.planeU = planes[1].get();
      record.planeV = planes[2].get();
      record.strideY = stride[0];
      record.strideU = stride[1];
      record.strideV = stride[2];
    }
    uint8_t* Address(int k, int x, int y) const {
      if (frame.format_ == kRenderFormatImage)
        return GetImageBits(image.get()) + static_cast<size_t>(frame.height_ - 1 - y) * GetImagePitch(image.get()) +
               4 * x + k;
      return planes[k].get() + static_cast<size_t>(y) * stride[k] + x;
    }
    int At(int k, int x, int y) const { return *Address(k, x, y); }
    template <class Pattern>
    void Fill(const Pattern& pattern) {
      const int step = frame.format_ == kRenderFormatImage ? 4 : 1;
      for (int k = 0; k < frame.Planes(); ++k)
        for (int y = 0; y < frame.PlaneRows(k); ++y) {
          uint8_t* row = Address(k, 0, y);
          for (int x = 0; x < frame.PlaneWidth(k); ++x) row[x * step] = pattern(k, x, y);
        }
    }
    bool PaddingIntact() const {
      if (frame.format_ == kRenderFormatImage) return true;
      for (int k = 0; k < 3; ++k) {
        const size_t samplesEnd = bytes[k] - frame.slack_;
        for (size_t i = 0; i < bytes[k]; ++i) {
          const bool sample = i < samplesEnd && i % stride[k] < static_cast<size_t>(frame.PlaneWidth(k));
          if (!sample && planes[k][i] != padding) return false;
        }
      }
      return true;
    }
  };

  int format_, width_, height_, pad_, slack_;
  std::unique_ptr<Picture> pictures_[3];
};

inline TransParam ParamAt(double currentPos, double totalLen = 1.0) {
  TransParam p{};
  p.currentPos = currentPos;
  p.totalLen = totalLen;
  return p;
}

}  // namespace kivtest
