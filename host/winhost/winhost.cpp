// kivtrans-win: the transition library driven by a Windows host that includes <windows.h> before
// our headers and speaks wchar_t. It loads KIVTransitionMgr.dll from its own folder with
// LoadLibraryW, initialises the manager on a resource folder and
//   kivtrans-win list RESOURCES           prints the catalogue: identifier, name, availability
//   kivtrans-win digests RESOURCES TABLE  renders every frame the digest table names (the table of
//                                         the frame test, made by the Linux build) and compares
// Exit status: 0 done (and every digest equal), 1 a mismatch or failure, 2 bad arguments.
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kiv/transition.h"

namespace {

// n counts the terminator, which the last resize removes. If measuring fails, n is 0: the buffer
// still has one character, the second call writes nothing, and the result is empty.
std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

// The reverse of Wide, with the same handling of the terminator and of failure. The text must not
// be null; Take checks that before calling.
std::string Narrow(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

// A text the library handed out, freed with the host's own oleaut32.
std::string Take(BSTR text) {
  // The text is copied before it is freed, so the caller's pointer is dead after this call. Null
  // gives an empty string, and SysFreeString accepts null.
  std::string out = text ? Narrow(text) : std::string();
  ::SysFreeString(text);
  return out;
}

// Returns a manager the caller must release, or null after a failure. The DLL is deliberately kept
// loaded on success, since the manager's code lives in it.
IKIVResourceMgr* OpenManager(const std::wstring& resources) {
  wchar_t exe[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe, n);
  // Keeps the last separator, so the DLL name can follow directly. With no separator, npos + 1
  // wraps to 0 and the folder is empty.
  folder = folder.substr(0, folder.find_last_of(L"\\/") + 1);
  HMODULE library = LoadLibraryW((folder + L"KIVTransitionMgr.dll").c_str());
  if (!library) {
    std::fprintf(stderr, "kivtrans-win: cannot load KIVTransitionMgr.dll (error %lu)\n", GetLastError());
    return nullptr;
  }
  auto create = reinterpret_cast<PFN_CreateTransitionMgrInstance>(
      reinterpret_cast<void*>(GetProcAddress(library, "CreateTransitionMgrInstance")));
  IKIVResourceMgr* manager = nullptr;
  if (!create || FAILED(create(&manager)) || !manager) {
    std::fprintf(stderr, "kivtrans-win: CreateTransitionMgrInstance failed\n");
    return nullptr;
  }
  IXmlDocument* config = nullptr;
  if (FAILED(CreateKIVXml(&config)) || !config) return nullptr;
  // The settings travel to the manager as attributes of this document, so they are set before
  // InitResourceMgr. The host's reference is dropped before the result is examined, which covers
  // success and failure alike.
  config->CreateRootElement(L"KIVTransitionMgr");
  config->SetChildAttribute(L"ResourcePath", resources.c_str());
  config->SetChildAttribute(L"ThumbWidth", L"96");
  config->SetChildAttribute(L"ThumbHeight", L"54");
  HRESULT hr = manager->InitResourceMgr(config);
  config->Release();
  if (FAILED(hr)) {
    manager->Release();
    return nullptr;
  }
  return manager;
}

// An entry that cannot be fetched ends the listing with status 1; the lines printed before it
// stand.
int List(IKIVResourceMgr* manager) {
  int32_t count = 0;
  if (FAILED(manager->GetResourceCount(&count)) || count <= 0) {
    std::fprintf(stderr, "kivtrans-win: the catalogue is empty\n");
    return 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    IKIVResource* resource = nullptr;
    if (FAILED(manager->GetResourceByIndex(i, &resource)) || !resource) return 1;
    // The getters' results are not checked: a text left null prints as an empty column.
    BSTR id = nullptr, name = nullptr;
    resource->GetID(&id);
    resource->GetName(&name);
    int32_t ms = 0;
    resource->GetDuration(&ms);
    // The strings made by Take live until the whole printf statement ends, so their c_str()
    // pointers stay valid while it prints.
    std::printf("%s\t%s\t%d ms\t%s\n", Take(id).c_str(), Take(name).c_str(), ms,
                resource->IsAvailable(1) ? "available" : "unavailable");
    resource->Release();
  }
  return 0;
}

// FNV-1a, as the frame test computes it.
struct Digest {
  // The start value and the multiplier are part of every digest, so changing either breaks
  // agreement with existing tables. The multiplication wraps modulo 2^64. Successive Add calls
  // continue the same sum, so their order matters.
  unsigned long long value = 1469598103934665603ull;
  void Add(const BYTE* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
};

// A 4:2:0 picture whose colour planes round up: 5 x 3 needs 15 bytes for y and 3 * 2 = 6 each for
// u and v. The image holds raw pointers into the vectors, so it is usable only while this object
// lives, and a copy would still point at the original's planes. v takes its size from u, which
// relies on the declaration order.
struct Planar {
  std::vector<BYTE> y, u, v;
  YUVImage image{};
  Planar(int width, int height)
      : y(static_cast<size_t>(width) * height), u(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2)), v(u.size()) {
    image.planeY = y.data();
    image.planeU = u.data();
    image.planeV = v.data();
    image.width = width;
    image.height = height;
    image.strideY = width;
    image.strideU = image.strideV = (width + 1) / 2;
  }
};

// Renders one frame and returns its digest as 16 hex digits, or "failed". Buffers are sized from
// the first picture alone, so the second must have the same size.
std::string Render(IKIVResource* resource, bool packed, double position, HIMAGE from, HIMAGE to) {
  TransParam param{};
  param.totalLen = 2.0;
  param.currentPos = position;
  const int w = GetImageWidth(from), h = GetImageHeight(from);
  Digest digest;
  HRESULT hr = E_FAIL;
  if (packed) {
    HIMAGE out = CreateImage();
    AllocImage(out, w, h, 32);
    // Clearing gives a fixed value to any pixel the transition leaves alone, so the digest is
    // repeatable. The planar buffers start at zero through their vectors.
    std::memset(GetImageBits(out), 0, static_cast<size_t>(GetImageDataSize(out)));
    hr = resource->DoImageTransitions(out, from, to, &param);
    // Adds only the w * 4 pixel bytes of each row, so padding between rows never reaches the
    // digest.
    for (int row = 0; row < h; ++row) digest.Add(GetImageBits(out) + static_cast<size_t>(row) * GetImagePitch(out), w * 4u);
    DestroyImage(out);
  } else {
    Planar a(w, h), b(w, h), out(w, h);
    ImageToYUV(a.image.planeY, w, a.image.planeU, a.image.strideU, a.image.planeV, a.image.strideV, from);
    ImageToYUV(b.image.planeY, w, b.image.planeU, b.image.strideU, b.image.planeV, b.image.strideV, to);
    hr = resource->DoTransitions(&out.image, &a.image, &b.image, &param);
    digest.Add(out.y.data(), out.y.size());
    digest.Add(out.u.data(), out.u.size());
    digest.Add(out.v.data(), out.v.size());
  }
  if (FAILED(hr)) return "failed";
  // Sixteen digits and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", digest.value);
  return text;
}

// Renders each line's frame and compares texts. Returns 2 when the table cannot be opened, 1 when
// the pictures are missing or a frame differs.
int Digests(IKIVResourceMgr* manager, const std::wstring& resources, const char* tablePath) {
  // Binary mode leaves line ends as they are, so a carriage return would count as part of the
  // digest and make the line differ.
  std::ifstream table(tablePath, std::ios::binary);
  if (!table) {
    std::fprintf(stderr, "kivtrans-win: cannot read %s\n", tablePath);
    return 2;
  }
  HIMAGE from = CreateImage(), to = CreateImage();
  if (!LoadImageFile(from, (resources + L"\\TrFrom.bmp").c_str()) || !LoadImageFile(to, (resources + L"\\TrTo.bmp").c_str())) {
    std::fprintf(stderr, "kivtrans-win: cannot read the pack's default pictures\n");
    return 1;
  }
  int frames = 0, mismatches = 0;
  std::string line;
  while (std::getline(table, line)) {
    // KEY FORMAT POSITION DIGEST; a key (an alpha-matte name) may hold spaces.
    size_t d = line.rfind(' '), p = line.rfind(' ', d - 1), f = line.rfind(' ', p - 1);
    if (d == std::string::npos || p == std::string::npos || f == std::string::npos) continue;
    // "Soft Edge packed 0.5 00ab" splits from the right into key "Soft Edge", format "packed",
    // position 0.5 and digest "00ab".
    const std::string key = line.substr(0, f), format = line.substr(f + 1, p - f - 1);
    const double position = std::stod(line.substr(p + 1, d - p - 1));
    IKIVResource* resource = nullptr;
    // The wide string made from the key lasts until this call returns. Success is judged by
    // whether resource is still null, not by the returned status.
    manager->GetResourceByKey(key == "blank" ? L"{00000000-0000-0000-0000-000000000000}" : Wide(key).c_str(), &resource,
                              key == "blank" ? 1 : 0);
    // "missing" and "failed" go through the same comparison as a digest, so such a frame is
    // counted and reported as differing.
    std::string got = resource ? Render(resource, format == "packed", position, from, to) : "missing";
    if (resource) resource->Release();
    ++frames;
    if (got != line.substr(d + 1)) {
      ++mismatches;
      std::printf("differs: %s (got %s)\n", line.c_str(), got.c_str());
    }
  }
  DestroyImage(from);
  DestroyImage(to);
  std::printf("%d frames, %d differ\n", frames, mismatches);
  // A table that yields no frames is a failure too; otherwise an empty file would pass.
  return frames > 0 && mismatches == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] and argv[2] exist when they are read. "digests" needs
  // exactly one argument more, which is argv[3] below.
  if (argc < 3 || (std::strcmp(argv[1], "list") != 0 && std::strcmp(argv[1], "digests") != 0) ||
      (std::strcmp(argv[1], "digests") == 0 && argc != 4)) {
    std::fprintf(stderr, "usage: kivtrans-win list RESOURCES | digests RESOURCES TABLE\n");
    return 2;
  }
  const std::wstring resources = Wide(argv[2]);
  IKIVResourceMgr* manager = OpenManager(resources);
  if (!manager) return 1;
  int status = std::strcmp(argv[1], "list") == 0 ? List(manager) : Digests(manager, resources, argv[3]);
  manager->Release();
  return status;
}
