// Which side's file a text is read from, and so in which encoding.
#ifndef DORVANE_TRANSFER_TEXT_SOURCE_H_
#define DORVANE_TRANSFER_TEXT_SOURCE_H_

enum class TextSource { kEuc, kSjis };

#endif  // DORVANE_TRANSFER_TEXT_SOURCE_H_
