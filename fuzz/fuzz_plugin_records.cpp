// The handling of plug-in records: a test plug-in publishes fuzzed 1440-byte records; the loader
// collects them (writing the library's stem into each), a plug-in resource is made from each
// record and used, and the plug-in catalogue reader picks the record by its identifier. Texts are
// read only within their fields: a name of 66 units and an identifier of 128 without terminator
// come back cut at the field's end, and a record without a usable renderer makes no resource.
#include <filesystem>
#include <string>

#include "BaseObject.h"
#include "FuzzSupport.h"
#include "TransInitializer.h"
#include "common/LiveObjects.h"
#include "TransResourceObj.h"
#include "VideoTransMgrObj.h"
#include "seams/components.h"

namespace fs = std::filesystem;

namespace {

using SetRecordsFn = void (*)(const uint8_t*, size_t);
SetRecordsFn g_setRecords = nullptr;
WString g_pluginPath;
const WCHAR kStem[] = u"fuzz_records";

// The identifier as an XML attribute value of character references; false when some unit
// cannot be written in XML (a lone surrogate, a control character, U+FFFE, U+FFFF).
bool AsXmlAttribute(const WString& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
      return false;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "&#x%X;", c);
    out += buffer;
  }
  return true;
}

void UseResource(const TransPluginInfo& record, bool withStream) {
  const WString name = ReadField(record.name, 66), guid = ReadField(record.guid, 128);
  WString folder = kivfuzz::Wide(kivfuzz::ScratchFolder() + "/");
  TransInfoEntry entry{record, folder.data()};
  auto* object = new CTransResourceObj(16, 9);
  const bool renders = record.transType != 1 &&
                       ((record.renderFormat == kRenderFormatImage && record.renderImage) ||
                        ((record.renderFormat == kRenderFormatYUV420 || record.renderFormat == kRenderFormatYUV444) &&
                         record.renderYUV));
  const bool ok = object->InitTransRes(entry, folder + u"none.bmp");
  if (record.transType != 1) kivfuzz::Check(ok == renders, "a plug-in record makes a resource exactly when it renders");
  if (!ok) {
    delete static_cast<CBaseObject*>(object);
    return;
  }
  IKIVResource* resource = nullptr;
  kivfuzz::Check(SUCCEEDED(object->QueryInterface(IID_IKIVResource, reinterpret_cast<void**>(&resource))), "QI");
  BSTR text = nullptr;
  resource->GetName(&text);
  kivfuzz::Check(TakeBstr(text) == name, "the name is the record's, cut at its field");
  resource->GetID(&text);
  kivfuzz::Check(TakeBstr(text) == guid, "the identifier is the record's, cut at its field");
  kivfuzz::ExerciseResource(resource, withStream ? kivfuzz::Depth::kStream : kivfuzz::Depth::kFrames);
  kivfuzz::Check(resource->Release() == 0, "the resource goes with its last reference");
}

void ReadCatalogue(const WString& guid) {
  std::string attribute;
  if (!AsXmlAttribute(guid, attribute)) return;
  const std::string xml = "<TransInfos><TransInfo GUID=\"" + attribute +
                          "\" TransName=\"x\" ThumbFileName=\"none.bmp\" ResourceTag=\"Fuzz\"/></TransInfos>";
  const std::string path =
      kivfuzz::WriteScratchFile("CommonTransConfig.xml", reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
  auto* manager = new CVideoTransMgrObj;
  manager->AddRef();
  manager->LoadCommonTransInfo(kivfuzz::Wide(path).c_str());
  int32_t count = 0;
  manager->GetResourceCount(&count);
  for (int32_t i = 0; i < count; ++i) {
    IKIVResource* r = nullptr;
    if (SUCCEEDED(manager->GetResourceByIndex(i, &r)) && r) {
      kivfuzz::ExerciseResource(r, kivfuzz::Depth::kTexts);
      r->Release();
    }
  }
  kivfuzz::Check(manager->Release() == 0, "the manager goes with its last reference");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The real discovery first: the sample plug-ins and the resource folder the streams read from.
  TransInitializer::InitTransInfo(kivfuzz::Wide(kivfuzz::ResourceFolder()).c_str());
  g_pluginPath = GetAppFolder() + kPathSep + u"fuzz" + kPathSep + kStem + TransInitializer::kLibraryExtension;
  HMODULE module = LoadLibraryW(g_pluginPath.c_str());
  g_setRecords = module ? reinterpret_cast<SetRecordsFn>(GetProcAddress(module, "KivFuzzSetRecords")) : nullptr;
  kivfuzz::Check(g_setRecords != nullptr, "the record plug-in loads");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const long liveBefore = CBaseObject::LiveCount();
  const kivtest::LiveObjects componentsBefore = kivtest::ComponentLiveObjects();
  g_setRecords(data, size);
  auto& records = const_cast<std::vector<TransPluginInfo>&>(TransInitializer::GetTransInfoList());
  const size_t before = records.size();
  kivfuzz::Check(TransInitializer::LoadTransInfo(g_pluginPath), "the plug-in loads");
  for (size_t i = before; i < records.size(); ++i) {
    kivfuzz::Check(ReadField(records[i].filePath, 512) == kStem, "the loader writes the stem into the record");
    UseResource(records[i], i == before);
  }
  if (records.size() > before) ReadCatalogue(ReadField(records[before].guid, 128));
  // The loader only ever appends; the harness puts the process-wide list back as it was, so that
  // each input meets the same records.
  records.resize(before);
  kivfuzz::Check(CBaseObject::LiveCount() == liveBefore && kivtest::ComponentLiveObjects() == componentsBefore,
                 "every object made from the records is gone");
  return 0;
}
