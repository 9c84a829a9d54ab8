#pragma once

#include "debuglog/LogFile.h"

// The (source, line) pairs that the library's log lines show. Readers of old logs know them, so
// they stay as they were.
namespace obxxpars::sites {

using debuglog::Site;

// Start-up: loading obxcodec and binding its functions.
inline constexpr Site kLoadCodec{"httpxml", 83};
inline constexpr Site kBindXmlDecode{"httpxml", 88};
inline constexpr Site kBindXmlEncode{"httpxml", 92};
inline constexpr Site kBindUrlEncode{"httpxml", 96};
inline constexpr Site kBindBase64Encode{"httpxml", 100};
inline constexpr Site kBindPasswordEncrypt{"httpxml", 104};
inline constexpr Site kBindUtf8ToMbcs{"httpxml", 108};
inline constexpr Site kBindMbcsToUtf8{"httpxml", 112};
inline constexpr Site kBindCodecFree{"httpxml", 116};

// The XML reader.
inline constexpr Site kTagBodyDecode{"memxfile", 95};
inline constexpr Site kTagBodyConvert{"memxfile", 101};
inline constexpr Site kTextDecode{"memxfile", 148};
inline constexpr Site kTextConvert{"memxfile", 154};
inline constexpr Site kBadTagStart{"memxfile", 384};
inline constexpr Site kNulBeforeTag{"memxfile", 391};
inline constexpr Site kNoTagName{"memxfile", 417};
inline constexpr Site kBadDeclaration{"memxfile", 426};
inline constexpr Site kNulInTag{"memxfile", 442};
inline constexpr Site kBadTagFormat{"memxfile", 447};
inline constexpr Site kBadTagName{"memxfile", 456};
inline constexpr Site kNestingTooDeep{"memxfile", 470};
inline constexpr Site kNulInText{"memxfile", 487};

// The XML writer.
inline constexpr Site kMissingKeyText{"memxfile", 247};
inline constexpr Site kWriteToUtf8{"memxfile", 253};
inline constexpr Site kWriteScramble{"memxfile", 259};
inline constexpr Site kWriteEscape{"memxfile", 265};

// Document operations that fail as a whole.
inline constexpr Site kReadBody{"zebcmd", 193};
inline constexpr Site kBuildXml{"zebcmd", 222};
inline constexpr Site kBuildBody{"zebcmd", 264};
inline constexpr Site kBuildUsbRequest{"zebcmd", 340};
inline constexpr Site kParse{"zebcmd", 435};

// URL-encoded form fields.
inline constexpr Site kFormUrlEncode{"zebcmd", 855};
inline constexpr Site kFormToUtf8{"zebcmd", 860};

// The HTTP client.
inline constexpr Site kOpen{"zebnet", 162};
inline constexpr Site kRequest{"zebnet", 391};
inline constexpr Site kRead{"zebnet", 423};
inline constexpr Site kSaveToFile{"zebnet", 464};
inline constexpr Site kReadXml{"zebnet", 506};

}  // namespace obxxpars::sites
