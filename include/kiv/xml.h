// XML library (libKIVXml.so): a document with a two-level cursor.
//
// The cursor has a current element (at first the document itself) and a positioned element (at
// first none). Find* operations position on an element; EnterElement makes the positioned element
// current; LeaveElement makes the parent of the current element current again and leaves the
// element it left positioned. Every text returned is never null (a missing value is ""), and stays
// valid until the next call on the same document. Boolean results are true on success.
#pragma once

#include "kiv/platform.h"

struct IXmlDocument : IUnknown {
  // 3: reads and parses a UTF-8 (or UTF-16 with a byte-order mark) file; false for a missing,
  //    empty, truncated, malformed or non-UTF-8 file, and for a path that is not a regular file
  //    (a FIFO, device or folder: refused before it is opened). Resets the cursor.
  virtual bool LoadXmlFile(const WCHAR* path) = 0;
  // 4: writes the document as UTF-8.
  virtual bool SaveXmlFile(const WCHAR* path) = 0;
  // 5: parses a document held in memory.
  virtual bool LoadXmlText(const WCHAR* text) = 0;
  // 6: empties the document.
  virtual void Clear() = 0;
  // 7: replaces the document by one root element of that name, positioned.
  virtual bool CreateRootElement(const WCHAR* name) = 0;
  // 8: positions on the root element when it has that name.
  virtual bool FindElement(const WCHAR* name) = 0;
  // 9: positions on the first child of that name of the current element.
  virtual bool FindChildElementByName(const WCHAR* name) = 0;
  // 10: positions on the index-th (from 0) child of that name of the current element.
  virtual bool FindChildElement(const WCHAR* name, int index) = 0;
  // 11: the positioned element becomes current; false when nothing is positioned.
  virtual bool EnterElement() = 0;
  // 12: the parent becomes current; the element left stays positioned.
  virtual void LeaveElement() = 0;
  // 13: appends a child of that name to the current element and positions on it.
  virtual bool AddChildElement(const WCHAR* name) = 0;
  // 14: name of the current element ("" for the document).
  virtual const WCHAR* GetElementName() = 0;
  // 15: name of the positioned element.
  virtual const WCHAR* GetChildElementName() = 0;
  // 16: number of element children of the current element.
  virtual int GetChildElementCount() = 0;
  // 17: text content of the current element.
  virtual const WCHAR* GetElementText() = 0;
  // 18: named value of the positioned element, or of the current one when nothing is positioned
  //     (the element a host hands to a component).
  virtual const WCHAR* GetElementAttribute(const WCHAR* name) = 0;
  // 19: named value of the current element.
  virtual const WCHAR* GetAttribute(const WCHAR* name) = 0;
  // 20: named value of the positioned element.
  virtual const WCHAR* GetChildAttribute(const WCHAR* name) = 0;
  // 21: sets a value of the current element.
  virtual bool SetAttribute(const WCHAR* name, const WCHAR* value) = 0;
  // 22: sets a value of the positioned element.
  virtual bool SetChildAttribute(const WCHAR* name, const WCHAR* value) = 0;
  // 23: replaces the text content of the current element.
  virtual bool SetElementText(const WCHAR* text) = 0;
  // 24: removes a value of the current element.
  virtual bool RemoveAttribute(const WCHAR* name) = 0;
  // 25: removes the positioned element (nothing is positioned afterwards).
  virtual bool RemoveChildElement() = 0;
  // 26: number of values of the current element.
  virtual int GetAttributeCount() = 0;
  // 27: name of the index-th value of the current element.
  virtual const WCHAR* GetAttributeName(int index) = 0;
  // 28: text content of the positioned element.
  virtual const WCHAR* GetChildElementText() = 0;
  // 29: positions on the next sibling of the same name as the positioned element.
  virtual bool FindNextSibling() = 0;
  // 30: whether the current element has a value of that name.
  virtual bool HasAttribute(const WCHAR* name) = 0;
  // 31: depth of the current element (0 for the document, 1 for the root).
  virtual int GetDepth() = 0;
  // 32: back to the document; nothing positioned.
  virtual void ResetPosition() = 0;
  // 33: a description of the last load failure ("" after a success).
  virtual const WCHAR* GetLastErrorText() = 0;
  // 34: true when a document with a root element is loaded.
  virtual bool CheckDocument() = 0;
};

// A new empty document holding one reference for the caller; *out stays null on failure.
KIV_API HRESULT CreateKIVXml(IXmlDocument** out);
