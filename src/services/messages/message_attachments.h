// The attachments of a message, gathered from its "attachPics" text: addresses joined by ";", where a video
// ("mp4") and a picture of the same base name are one attachment (the picture as the video's thumbnail).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/messages/message_list_model.h"

namespace vanyx {

// The last path component of an address and its extension, as an address parser sees them.
struct VanyxMessageAttachmentName {
  std::string baseName;   // the last path component up to its first "."
  std::string extension;  // after the last "." of the last path component; "" when none
};

// The name parts of one attachment address; none when the text is not a valid address (characters an address
// may not hold, a bad percent escape).
std::optional<VanyxMessageAttachmentName> vanyxMessageAttachmentName(std::string_view address);

// The attachments of `attachPics`, in the order their base names first appear. Empty pieces and pieces that
// are not addresses are skipped. An "mp4" piece (lower case only) makes or completes a video; any other piece
// makes a picture or becomes the thumbnail of the attachment of its base name.
std::vector<VanyxSmartMessageAttachModelPtr> vanyxMessageAttachments(std::string_view attachPics);

}  // namespace vanyx
