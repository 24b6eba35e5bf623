// The XML library on pugixml: a document with a current and a positioned element.
#include <pugixml.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "BaseObject.h"
#include "kiv/xml.h"

namespace {

// Converts in two passes, first for the length and then for the bytes. The length -1 makes the
// count include the terminator, which the resize drops: "é" gives n = 3 and a string of 2 bytes.
// Null or a failed conversion gives an empty string, which callers treat as no name.
std::string Utf8(const WCHAR* text) {
  if (!text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

// The mirror of Utf8, with the same terminator dropped at the end.
std::u16string Utf16(const char* text) {
  if (!text || !*text) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

// Strict UTF-8 check: pugixml would accept any byte sequence.
bool IsValidUtf8(const unsigned char* s, size_t n) {
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The leading bits give the length: 0xE2 >> 4 is 14, so 3 bytes. A stray continuation byte
    // such as 0x80 matches no pattern, yields 0 and is refused.
    int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    // The mask keeps the payload bits of the lead byte, 0x0F for a length of 3. E2 82 AC then
    // builds up as 0x2, 0x82, 0x20AC.
    uint32_t c = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    // Smallest code point that needs each length. C0 80 decodes to 0, below the 0x80 of two bytes,
    // so this overlong form is refused, as are surrogates and values past 0x10FFFF.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Largest catalogue or layer file read (a sanity bound: such files are a few kilobytes).
constexpr long kMaxFileBytes = 64L << 20;

// Works with two cursors: m_current is the node that has been entered, m_positioned the element
// last found or added. Searches and additions move m_positioned, EnterElement turns it into
// m_current, and LeaveElement steps back out. Both are handles into m_doc, so whatever frees nodes
// must also reset the cursors that point at them.
class CXmlDocument final : public CComObject<IXmlDocument> {
 public:
  CXmlDocument() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown)) {
      *out = static_cast<IXmlDocument*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

  // The old document is dropped before the path is even looked at, so a failed load leaves an
  // empty document and a reason in GetLastErrorText.
  bool LoadXmlFile(const WCHAR* path) override {
    ResetAll();
    std::string p = Utf8(path);
    for (char& c : p)
      if (c == '\\') c = '/';
    if (p.empty()) return Fail("no file name");
    // Only regular files (or links to one) are opened: opening a FIFO waits for a writer that
    // may never come, and a device may never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(std::u8string(p.begin(), p.end())), ec)) {
      return Fail(ec ? "cannot open the file" : "not a regular file");
    }
    FILE* f = kiv_fopen(p.c_str(), "rb");
    if (!f) return Fail("cannot open the file");
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t got;
    bool tooLarge = false;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      bytes.insert(bytes.end(), chunk, chunk + got);
      // Checked after each chunk, so at most one chunk beyond the limit is held in memory. A file
      // of exactly 64 MiB still passes.
      if (static_cast<long>(bytes.size()) > kMaxFileBytes) {
        tooLarge = true;
        break;
      }
    }
    std::fclose(f);
    if (tooLarge) return Fail("file too large");
    return Parse(bytes);
  }

  bool SaveXmlFile(const WCHAR* path) override {
    std::string p = Utf8(path);
    for (char& c : p)
      if (c == '\\') c = '/';
    if (p.empty()) return false;
    FILE* f = kiv_fopen(p.c_str(), "wb");  // by its UTF-16 name on Windows
    if (!f) return false;
    pugi::xml_writer_file writer(f);
    m_doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    // Buffered data may reach the disk only at fclose, so its result counts too. It stands first
    // in the condition so that the file is closed even after a write error.
    bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
  }

  // Going through UTF-8 bytes gives text the same checks as a file; null or empty text fails as an
  // empty document.
  bool LoadXmlText(const WCHAR* text) override {
    ResetAll();
    std::string utf8 = Utf8(text);
    std::vector<unsigned char> bytes(utf8.begin(), utf8.end());
    return Parse(bytes);
  }

  void Clear() override { ResetAll(); }

  // The new root is positioned, not entered: EnterElement must follow before children or
  // attributes of the current element can be added to it.
  bool CreateRootElement(const WCHAR* name) override {
    ResetAll();
    pugi::xml_node root = m_doc.append_child(Utf8(name).c_str());
    m_positioned = root;
    return bool(root);
  }

  // Compares with the root element alone, wherever m_current stands, and leaves m_current where it
  // is.
  bool FindElement(const WCHAR* name) override {
    pugi::xml_node root = m_doc.document_element();
    if (root && Utf8(name) == root.name()) {
      m_positioned = root;
      return true;
    }
    return false;
  }

  // A failed search keeps the earlier position, so the result must be tested before EnterElement.
  bool FindChildElementByName(const WCHAR* name) override {
    pugi::xml_node child = m_current.child(Utf8(name).c_str());
    if (!child) return false;
    m_positioned = child;
    return true;
  }

  // The index counts from zero among children of this name only: with children a, b, a, index 1 of
  // "a" is the third child.
  bool FindChildElement(const WCHAR* name, int index) override {
    if (index < 0) return false;
    std::string n = Utf8(name);
    int i = 0;
    for (pugi::xml_node child = m_current.child(n.c_str()); child; child = child.next_sibling(n.c_str()), ++i) {
      if (i == index) {
        m_positioned = child;
        return true;
      }
    }
    return false;
  }

  bool EnterElement() override {
    if (!m_positioned) return false;
    m_current = m_positioned;
    // Cleared so that the child getters don't go on reading the element just entered as if it were
    // its own child.
    m_positioned = pugi::xml_node();
    return true;
  }

  void LeaveElement() override {
    if (m_current == m_doc) return;
    // The element left becomes the positioned one, so a loop can enter, read, leave and go on with
    // FindNextSibling.
    m_positioned = m_current;
    m_current = m_current.parent();
  }

  bool AddChildElement(const WCHAR* name) override {
    std::string n = Utf8(name);
    if (n.empty()) return false;
    // At document level only one element may exist, the same rule Parse applies to loaded text.
    if (m_current == m_doc && m_doc.document_element()) return false;
    pugi::xml_node child = m_current.append_child(n.c_str());
    m_positioned = child;
    return bool(child);
  }

  const WCHAR* GetElementName() override { return Hold(m_current == m_doc ? "" : m_current.name()); }
  const WCHAR* GetChildElementName() override { return Hold(m_positioned.name()); }

  // Text and comments are children too in pugixml, hence the type test.
  int GetChildElementCount() override {
    int n = 0;
    for (pugi::xml_node c : m_current.children())
      if (c.type() == pugi::node_element) ++n;
    return n;
  }

  const WCHAR* GetElementText() override { return Hold(m_current.text().get()); }

  const WCHAR* GetElementAttribute(const WCHAR* name) override {
    // Falls back to the current element when nothing is positioned. GetAttribute and
    // GetChildAttribute each stay with one cursor.
    pugi::xml_node node = m_positioned ? m_positioned : m_current;
    return Hold(node.attribute(Utf8(name).c_str()).value());
  }
  const WCHAR* GetAttribute(const WCHAR* name) override { return Hold(m_current.attribute(Utf8(name).c_str()).value()); }
  const WCHAR* GetChildAttribute(const WCHAR* name) override {
    return Hold(m_positioned.attribute(Utf8(name).c_str()).value());
  }

  bool SetAttribute(const WCHAR* name, const WCHAR* value) override { return SetOn(m_current, name, value); }
  bool SetChildAttribute(const WCHAR* name, const WCHAR* value) override { return SetOn(m_positioned, name, value); }

  bool SetElementText(const WCHAR* text) override {
    return m_current != m_doc && m_current.text().set(Utf8(text).c_str());
  }

  bool RemoveAttribute(const WCHAR* name) override { return m_current.remove_attribute(Utf8(name).c_str()); }

  bool RemoveChildElement() override {
    if (!m_positioned || m_positioned == m_current) return false;
    pugi::xml_node parent = m_positioned.parent();
    bool ok = parent.remove_child(m_positioned);
    // The node is gone from the document, so the old handle must not be used again; a new search
    // or addition has to set the position.
    m_positioned = pugi::xml_node();
    return ok;
  }

  int GetAttributeCount() override {
    int n = 0;
    for (auto a = m_current.first_attribute(); a; a = a.next_attribute()) ++n;
    return n;
  }

  const WCHAR* GetAttributeName(int index) override {
    int i = 0;
    for (auto a = m_current.first_attribute(); a; a = a.next_attribute(), ++i)
      if (i == index) return Hold(a.name());
    // An index out of range, negative ones included, gives an empty name instead of null.
    return Hold("");
  }

  const WCHAR* GetChildElementText() override { return Hold(m_positioned.text().get()); }

  // Moves on only to a sibling of the same name, skipping others between. After the last one it
  // returns false and the position stays there.
  bool FindNextSibling() override {
    if (!m_positioned) return false;
    pugi::xml_node next = m_positioned.next_sibling(m_positioned.name());
    if (!next) return false;
    m_positioned = next;
    return true;
  }

  bool HasAttribute(const WCHAR* name) override { return bool(m_current.attribute(Utf8(name).c_str())); }

  // Counts the steps up to the document: 0 at the document itself, 1 in the root, 2 in a child of
  // the root.
  int GetDepth() override {
    int depth = 0;
    for (pugi::xml_node n = m_current; n && n != m_doc; n = n.parent()) ++depth;
    return depth;
  }

  void ResetPosition() override {
    m_current = m_doc;
    m_positioned = pugi::xml_node();
  }

  const WCHAR* GetLastErrorText() override { return Hold(m_error.c_str()); }

  // m_loaded is set by Parse alone, so a document begun with CreateRootElement does not pass.
  bool CheckDocument() override { return m_loaded && bool(m_doc.document_element()); }

 private:
  ~CXmlDocument() override = default;  // only the last Release destroys a document

  // m_doc.reset() frees the nodes, so both cursors are put back before anything can follow them.
  void ResetAll() {
    m_doc.reset();
    m_loaded = false;
    m_error.clear();
    ResetPosition();
  }

  // Returns false so that a caller can record the reason and leave in one statement. A partly
  // parsed tree is discarded as well.
  bool Fail(const char* why) {
    m_doc.reset();
    m_loaded = false;
    m_error = why;
    ResetPosition();
    return false;
  }

  // Brings the input to checked UTF-8 first, then parses it. For UTF-16 input the caller's buffer
  // is overwritten with the converted text.
  bool Parse(std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return Fail("empty document");
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    size_t skip = 0;
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
      // UTF-16 with a byte-order mark: pugixml converts it (and rejects nothing), so check the
      // surrogates by converting through our own codec.
      bool little = bytes[0] == 0xFF;
      if (bytes.size() % 2) return Fail("truncated UTF-16 document");
      std::u16string text;
      // Starts after the byte-order mark. In little-endian order the bytes 41 00 give 0x0041, in
      // big-endian order 00 41 does.
      for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(little ? bytes[i] | (bytes[i + 1] << 8) : (bytes[i] << 8) | bytes[i + 1]);
      for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A high surrogate must be followed at once by a low one, and the pair is stepped over
        // together. A low one met on its own is therefore unpaired.
        if (c >= 0xD800 && c <= 0xDBFF) {
          if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return Fail("invalid UTF-16");
          ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
          return Fail("invalid UTF-16");
        }
      }
      std::string utf8 = Utf8(text.c_str());
      bytes.assign(utf8.begin(), utf8.end());
    } else {
      if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skip = 3;
      if (!IsValidUtf8(bytes.data() + skip, bytes.size() - skip)) return Fail("not UTF-8");
    }
    if (std::memchr(bytes.data() + skip, 0, bytes.size() - skip)) return Fail("NUL byte in the document");
    // The single-whitespace option keeps the blank in <a> </a> as text, while indentation between
    // elements is still dropped.
    pugi::xml_parse_result result = m_doc.load_buffer(bytes.data() + skip, bytes.size() - skip,
                                                      pugi::parse_default | pugi::parse_ws_pcdata_single, encoding);
    if (!result) return Fail(result.description());
    if (!m_doc.document_element()) return Fail("no root element");
    // pugixml accepts <a/><b/>, which counts 2 here and is refused. Comments and declarations
    // beside the root are not counted.
    int roots = 0;
    for (pugi::xml_node n : m_doc.children())
      if (n.type() == pugi::node_element || n.type() == pugi::node_pcdata) ++roots;
    if (roots != 1) return Fail("more than one root element");
    m_loaded = true;
    m_error.clear();
    ResetPosition();
    return true;
  }

  // Overwrites an existing attribute instead of adding a second of the same name. The document
  // node, or a child cursor with nothing positioned, is refused; a null value is stored as empty
  // text.
  bool SetOn(pugi::xml_node node, const WCHAR* name, const WCHAR* value) {
    if (!node || node == m_doc) return false;
    std::string n = Utf8(name);
    if (n.empty()) return false;
    pugi::xml_attribute a = node.attribute(n.c_str());
    if (!a) a = node.append_attribute(n.c_str());
    return a.set_value(Utf8(value).c_str());
  }

  // The text getters share this one buffer, so a returned pointer lasts only until the next of
  // them is called or the document is destroyed. Callers that need two texts must copy the first.
  const WCHAR* Hold(const char* text) {
    m_text = Utf16(text);
    return m_text.c_str();
  }

  pugi::xml_document m_doc;
  // Initialised from m_doc, so it must stay declared after it.
  pugi::xml_node m_current = m_doc;
  pugi::xml_node m_positioned;
  bool m_loaded = false;
  std::string m_error;
  std::u16string m_text;
};

}  // namespace

// On success the caller owns one reference and gives it back with Release; on failure a non-null
// out receives null.
KIV_API HRESULT CreateKIVXml(IXmlDocument** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* doc = new (std::nothrow) CXmlDocument;
  if (!doc) return E_OUTOFMEMORY;
  doc->AddRef();
  *out = doc;
  return S_OK;
}

// Documents alive in the process (the only objects of this library), for the tests' leak checks.
KIV_API long KIVXmlLiveObjects(void) { return CBaseObject::LiveCount(); }
