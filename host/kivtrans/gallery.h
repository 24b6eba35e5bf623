// kivtrans gallery: a static web page of a whole resource pack, one card per transition, that a
// browser opens from the disk with no network: index.html beside previews/ and thumbs/.
#pragma once

#include <string>
#include <vector>

namespace kivtrans {

// What one card shows. Files are relative to the page ("previews/07-wipe-left.gif"); an empty
// preview comes with `problem`, why the transition could not be rendered.
struct GalleryCard {
  std::string id, name, kind, tag;
  int durationMs = 0;
  std::string preview, thumbnail, problem;
};

// The page: every card in order, the filters by kind and tag (each offers the values the cards
// carry, with their counts), a search by name or identifier, and a copy button for every
// identifier. Inline style and script only; the page's policy lets it load nothing but its own
// files. `title` names the pack; previews are drawn at width x height.
std::string GalleryPage(const std::string& title, const std::vector<GalleryCard>& cards, int width, int height);

// `text` (UTF-8) safe inside HTML text and quoted attribute values.
std::string HtmlText(const std::string& text);

}  // namespace kivtrans
