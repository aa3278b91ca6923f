// Damage done to a record on purpose, for trying a checker: deckpunch's
// damage options and the deck builder's damaged decks.
//
// Each change flips bits of one column's value and leaves the low 4 bits of
// its word (the noise, if any) as they are. Callers may rely on: the
// record's 160 bytes are changed in place and nothing else is read or
// written.
#ifndef DECK_DAMAGE_HPP
#define DECK_DAMAGE_HPP

namespace encoder {

// Clears both column-binary marker bits of the record.
void clear_marker(char* record);
// Makes the checksum fail (the record must carry the checksum bit).
void break_checksum(char* record);
// The record carries sequence number `seq` (0 to 255).
void set_sequence(char* record, int seq);

}  // namespace encoder

#endif  // DECK_DAMAGE_HPP
