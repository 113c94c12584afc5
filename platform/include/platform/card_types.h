// Card-type store, in place of SCardIntroduceCardTypeA and the smart-card database:
// names of card types with the ATR and mask that recognise them, kept per user in one
// file. The card dialog uses it to name the card in a reader.
//
// The file is $VEDORO_CARD_TYPES when that is set, else
// $XDG_DATA_HOME/vedoro/card-types, else ~/.local/share/vedoro/card-types, ~ being $HOME
// or, without it, the user's home directory from the user database (with neither there
// is no store: nothing is listed and nothing can be introduced).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::card_types {

struct CardType {
    std::string name;
    std::vector<unsigned char> atr;   // as introduced
    std::vector<unsigned char> mask;  // same length as atr
};

// Adds the card type, or replaces the one of the same name in its place; the file is
// rewritten atomically (a new file of the user's alone, renamed over it), and only when
// that changes a record. Returns a PC/SC code: SCARD_S_SUCCESS, SCARD_E_INVALID_PARAMETER
// for an empty name, a name with a control character, or an ATR of 0 or more than 33
// bytes; SCARD_F_INTERNAL_ERROR when the file cannot be written, or when its directory
// belongs to another user.
long introduceCardType(const char* name, const unsigned char* atr, const unsigned char* mask,
                       std::size_t atrLength);

// The card types in the order they were first introduced; lines that cannot be read
// are skipped.
std::vector<CardType> listCardTypes();

// The name of the first card type whose ATR the card's ATR matches (same length, and
// the card's ATR ANDed with the mask equals the stored ATR); empty when none does.
std::string cardNameForAtr(const unsigned char* atr, std::size_t atrLength);

std::string storePath();

}  // namespace platform::card_types
