/*
 * Keeps its own copies of a stream's record and 40-byte source block and serves interfaces and
 * texts from them; the texts fail until a record is stored.
 */
#include "StreamInfo.h"

#include <new>

HRESULT CStreamInfo::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (IsEqualGUID(iid, IID_IStreamInfo)) {
    if (!out) return E_POINTER;
    *out = static_cast<IStreamInfo*>(this);
    // Counted through the interface, whose AddRef forwards to the owner, as the caller's Release
    // will.
    static_cast<IStreamInfo*>(this)->AddRef();
    return S_OK;
  }
  if (IsEqualGUID(iid, IID_IStreamInfoSrc)) {
    if (!out) return E_POINTER;
    *out = static_cast<IStreamInfoSrc*>(this);
    static_cast<IStreamInfoSrc*>(this)->AddRef();
    return S_OK;
  }
  return scombase::CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CStreamInfo::SetInfo(const StreamInfoRecord* record) {
  if (!record) return E_POINTER;
  // Allocated once, then overwritten in place: pointers from GetVideoFormat stay valid across
  // calls and show the new values.
  if (!m_record) m_record.reset(new (std::nothrow) StreamInfoRecord);
  if (!m_record) return E_OUTOFMEMORY;
  std::memcpy(m_record.get(), record, sizeof(StreamInfoRecord));
  // A failure here leaves the new record already stored.
  return SetSourceInfo(record->source);
}

HRESULT CStreamInfo::SetSourceInfo(const BYTE* block) {
  if (!block) return E_POINTER;
  if (!m_source) m_source.reset(new (std::nothrow) BYTE[40]);
  if (!m_source) return E_OUTOFMEMORY;
  // The caller's block must hold 40 readable bytes; the source inside m_record is not changed.
  std::memcpy(m_source.get(), block, 40);
  return S_OK;
}

HRESULT CStreamInfo::GetText1(BSTR* out) {
  if (!m_record) return E_FAIL;
  if (!out) return E_POINTER;
  return ReturnBstr(ReadField(m_record->text1, 64), out);
}

HRESULT CStreamInfo::GetText2(BSTR* out) {
  // Tested first, so without a record even a null out gets E_FAIL.
  if (!m_record) return E_FAIL;
  if (!out) return E_POINTER;
  return ReturnBstr(ReadField(m_record->text2, 128), out);
}
