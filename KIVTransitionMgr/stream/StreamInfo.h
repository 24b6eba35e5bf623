// The information object of a frame stream: length and video format, read from one record.
#pragma once

#include <memory>

#include "Text.h"
#include "Unknown.h"
#include "kiv/mediastream.h"

class CStreamInfo : public scombase::CUnknown, public IStreamInfo, public IStreamInfoSrc {
 public:
  CStreamInfo() : scombase::CUnknown(nullptr) {}

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  // Stores a copy of the record (and a separate copy of its source block).
  virtual HRESULT SetInfo(const StreamInfoRecord* record);
  // Replaces the separate copy of the source block.
  virtual HRESULT SetSourceInfo(const BYTE* block);

  // IStreamInfo (and IStreamInfoSrc: both interfaces' IUnknown slots share these overrides, which
  // forward to the owner)
  HRESULT QueryInterface(REFIID iid, void** out) override { return OwnerQueryInterface(iid, out); }
  ULONG AddRef() override { return OwnerAddRef(); }
  ULONG Release() override { return OwnerRelease(); }
  uint32_t GetValue0() override { return m_record ? m_record->value0 : 0; }
  uint32_t GetValue1() override { return m_record ? m_record->value1 : 0; }
  uint32_t GetValue2() override { return m_record ? m_record->value2 : 0; }
  int32_t GetValue3() override { return m_record ? m_record->value3 : -1; }
  HRESULT GetText1(BSTR* out) override;
  HRESULT GetText2(BSTR* out) override;
  double GetLength() override { return m_record ? m_record->length : 0.0; }
  uint32_t GetValue4() override { return m_record ? m_record->value4 : 0; }
  const BYTE* GetExtraFormat() override { return m_record ? m_record->extra : nullptr; }
  const VideoFormat* GetVideoFormat() override { return m_record ? &m_record->video : nullptr; }
  uint64_t GetValue5() override { return m_record ? m_record->value5 : 0; }
  uint64_t GetValue6() override { return m_record ? m_record->value6 : 0; }

  // IStreamInfoSrc
  const BYTE* GetSourceInfo() override { return m_source.get(); }
  int32_t GetValue7() override { return m_record ? m_record->value7 : 2; }
  int32_t GetValue8() override { return m_record ? m_record->value8 : 2; }
  int32_t GetValue9() override { return m_record ? m_record->value9 : 0; }

 private:
  std::unique_ptr<StreamInfoRecord> m_record;
  std::unique_ptr<BYTE[]> m_source;
};
