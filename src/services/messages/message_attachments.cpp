#include "services/messages/message_attachments.h"

#include <cctype>
#include <map>

namespace vanyx {

namespace {

constexpr std::string_view kVideoExtension = "mp4";

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// The characters an address may hold outside percent escapes: the unreserved and the reserved ones.
bool isAddressCharacter(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The text with its percent escapes decoded; none when an escape is not followed by two hex digits or the
// text holds a character an address may not hold.
std::optional<std::string> decodedAddressPart(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else if (isAddressCharacter(c)) {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The path of an address: after the scheme and the authority, before the query and the fragment.
std::string_view pathOf(std::string_view address) {
  size_t colon = address.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(address[0]))) {
    bool scheme = true;
    for (size_t i = 1; i < colon; ++i) {
      char c = address[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') scheme = false;
    }
    if (scheme) address.remove_prefix(colon + 1);
  }
  if (address.substr(0, 2) == "//") {
    address.remove_prefix(2);
    size_t end = address.find_first_of("/?#");
    address.remove_prefix(end == std::string_view::npos ? address.size() : end);
  }
  return address.substr(0, address.find_first_of("?#"));
}

}  // namespace

std::optional<VanyxMessageAttachmentName> vanyxMessageAttachmentName(std::string_view address) {
  if (!decodedAddressPart(address)) return std::nullopt;
  std::string_view path = pathOf(address);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  auto last = decodedAddressPart(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (!last) return std::nullopt;
  VanyxMessageAttachmentName name;
  name.baseName = last->substr(0, last->find('.'));
  if (size_t dot = last->rfind('.'); dot != std::string::npos) name.extension = last->substr(dot + 1);
  return name;
}

std::vector<VanyxSmartMessageAttachModelPtr> vanyxMessageAttachments(std::string_view attachPics) {
  std::vector<VanyxSmartMessageAttachModelPtr> attachments;
  std::map<std::string, VanyxSmartMessageAttachModelPtr, std::less<>> byBaseName;
  while (!attachPics.empty()) {
    size_t end = attachPics.find(';');
    std::string_view piece = attachPics.substr(0, end);
    attachPics.remove_prefix(end == std::string_view::npos ? attachPics.size() : end + 1);
    if (piece.empty()) continue;
    auto name = vanyxMessageAttachmentName(piece);
    if (!name) continue;
    const bool video = name->extension == kVideoExtension;
    auto& attachment = byBaseName[name->baseName];
    if (!attachment) {
      attachment = std::make_shared<VanyxSmartMessageAttachModel>();
      attachment->setIsVideo(video);
      attachment->setUrl(std::string(piece));
      if (!video) attachment->setThumbUrl(std::string(piece));
      attachments.push_back(attachment);
    } else if (video) {
      attachment->setIsVideo(true);
      attachment->setUrl(std::string(piece));
    } else {
      attachment->setThumbUrl(std::string(piece));
    }
  }
  return attachments;
}

}  // namespace vanyx
