// Cards for whole runs through the real card chooser: each card is a slot of the simulated
// card module, named after one of the test world's vpcd readers, and a virtual card in that
// reader, so that PC/SC and the module agree on which cards are present.
//
//     ReaderCards cards(ATR);
//     cards.add(0, "GC00000000000042");
//     cards.write();
//     ... a run that chooses a card ...
//     EXPECT_EQ(cards.seen("open_sessions"), 0);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/simcard_file.h"
#include "support/test_certificate.h"
#include "support/vcard.h"

namespace vedoro_test {

// The user PIN of every card that add() makes.
inline constexpr char kHolderPin[] = "12345678";

// The certificate of kind 1 on every card that add() makes; kHolderFields are the texts
// the certificate field reader makes of it.
inline testcert::CertificateBuilder holderCertificate() {
    using testcert::text;
    return testcert::CertificateBuilder()
        .subject({{"C", V_ASN1_PRINTABLESTRING, text("TW")},
                  {"CN", V_ASN1_UTF8STRING, text("Holder One")}})
        .issuer({{"CN", V_ASN1_UTF8STRING, text("Card CA")}})
        .validity({V_ASN1_UTCTIME, "250101033000+0800"},
                  {V_ASN1_GENERALIZEDTIME, "20271231235959Z"});
}

struct HolderFields {
    const char16_t* subject;
    const char16_t* issuer;
    const char16_t* notBefore;
    const char16_t* notAfter;
};
inline constexpr HolderFields kHolderFields{u"C = TW\r\nCN = Holder One", u"CN = Card CA",
                                            u"2024-12-31T19:30:00Z", u"2027-12-31T23:59:59Z"};

class ReaderCards {
  public:
    explicit ReaderCards(std::string atrHex) : atrHex_(std::move(atrHex)) {}

    // A card in reader `reader`: a slot of the module named after it holding a token with
    // this serial, the PIN kHolderPin and (withCertificate) the holder's key and
    // certificate. The virtual card goes in at once unless inserted is false (insert()
    // then puts it in later, while a run is under way). The reference is good until the
    // next add().
    simcard::Token& add(int reader, const std::string& serial, bool withCertificate = true,
                        bool inserted = true) {
        simcard::Token& token = file.addSlot(virtualReaderName(reader)).token.value();
        token.serialNumber = serial;
        token.userPin = kHolderPin;
        if (withCertificate) {
            token.addPublicKey("KEY1", simcard::rsaKeyPem(0));
            const testcert::Bytes der = holderCertificate().der();
            token.addCertificate("KEY1", std::string(der.begin(), der.end()));
        }
        if (inserted) insert(reader);
        return token;
    }
    // Puts the virtual card of reader `reader` in and waits until PC/SC sees it.
    void insert(int reader) {
        cards_.push_back(std::make_unique<VirtualCard>(reader, atrHex_));
        EXPECT_TRUE(cards_.back()->insert()) << virtualReaderName(reader);
    }

    // Takes the card out of reader `reader`: its virtual card stops, and the module's slot
    // for the reader holds no token once the card file is written again.
    void remove(int reader) {
        const std::string name = virtualReaderName(reader);
        for (simcard::Slot& slot : file.slots)
            if (slot.description.rfind(name, 0) == 0) slot.token.reset();
        for (auto it = cards_.begin(); it != cards_.end(); ++it) {
            if ((*it)->reader() != name) continue;
            EXPECT_TRUE((*it)->remove()) << name;
            cards_.erase(it);
            break;
        }
    }

    void write() const { card.write(file); }
    long seen(const char* name) const { return card.observations().count(name); }
    // The token of slot `slot` as the module left it in the card file.
    simcard::Token token(std::size_t slot = 0) const { return *card.read().slots.at(slot).token; }

    simcard::TestCard card;
    simcard::CardFile file;

  private:
    std::string atrHex_;
    std::vector<std::unique_ptr<VirtualCard>> cards_;
};

}  // namespace vedoro_test
