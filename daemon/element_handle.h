// The page outline's handles ("e12", "f3e7") on the daemon's side: which element each stands for,
// kept as WebDriver element references per tab, per frame context of the tab and per document,
// where no page can read or change them. A handle is never given twice in a tab's life: numbers
// go on from document to document (and are shared by the tab's frame contexts), so a handle
// from an older outline can only fail, never reach another element. A handle's frame parts name the
// iframes to enter (each by its handle in the document above), its last part the element in the
// innermost document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace solvane::daemon {

// Not thread-safe: the browser that owns it serialises every use under its one lock.
class ElementHandles {
 public:
  // Where a document's handles live: the tab, the frames its commands are in (the context), and
  // the handle path of the frames below that ("" for the context's own document, "f1f2").
  struct Place {
    std::string tab;
    std::string context;
    std::string framePath;
  };

  // Starts an outline of the document at `place`, whose root element has the reference `root`
  // (empty when unknown). A document other than the one read there before starts afresh: its
  // handles and those of every frame below it are forgotten; their numbers are not given again.
  void Begin(const Place& place, const std::string& root);
  // The handle part ("e3", "f1") of the element `reference` in the document at `place`: the one
  // it was given before, or the next number with `kind` ('e' or 'f').
  std::string Name(const Place& place, char kind, const std::string& reference);
  // The reference that handle part `part` stands for at `place`; nullopt when it has none there.
  [[nodiscard]] std::optional<std::string> Find(const Place& place, std::string_view part) const;
  void ForgetTab(const std::string& tab);
  void Clear() {
    documents.clear();
    lastNumbers.clear();
  }

  // The most handles a document keeps: past it, the oldest are forgotten (never renumbered).
  static constexpr std::size_t kMaxPerDocument = 100000;

 private:
  struct Document {
    std::string root;
    std::map<std::uint32_t, std::pair<char, std::string>> byNumber;  // number -> kind, reference
    std::map<std::string, std::uint32_t> byReference;
  };
  static std::string key(const Place& place);
  std::map<std::string, Document> documents;
  // The last number given, by tab and frame path (whatever the context and the document).
  std::map<std::string, std::uint32_t> lastNumbers;
};

// The failure of a command whose handle the current document does not hold (it was never
// given there, or the page has changed since).
[[nodiscard]] std::string UnknownHandleMessage(std::string_view handle);
// The failure of a command whose handle's element (or a frame on its way) has left the page.
[[nodiscard]] std::string GoneHandleMessage(std::string_view handle);

// How a tab's frame path records a frame that a command entered by its handle: by the iframe's
// element reference, with the handle to name it in messages. Never a CSS selector.
[[nodiscard]] std::string FrameEntry(std::string_view reference, std::string_view handle);
struct EnteredFrame {
  std::string reference;
  std::string handle;
};
// The frame of an entry that FrameEntry made; nullopt for a CSS selector.
[[nodiscard]] std::optional<EnteredFrame> EnteredFrameOf(std::string_view entry);

}  // namespace solvane::daemon
