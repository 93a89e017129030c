// Brings one side's file of a decided pair up to date from the other side's.
#ifndef DORVANE_TRANSFER_TRANSFER_H_
#define DORVANE_TRANSFER_TRANSFER_H_

#include "platform/file_system.h"
#include "transfer/time_shift.h"
#include "tree/pair.h"

// Carries `pair` its way (kToSjis or kToEuc) as its class says, printing
// one line: the transfer, or a "fale" line saying why it did not happen.
// The destination is replaced whole, with its times and attributes, or not
// at all. A `preview` changes nothing and prints what a run would, as far as
// it can be foreseen. The times carried move by the volumes' `shift`, so
// that the copy keeps the reckoning of the side it is on.
void TransferPair(FileSystem& fs, const FilePair& pair, bool preview, TimeShift shift);

#endif  // DORVANE_TRANSFER_TRANSFER_H_
