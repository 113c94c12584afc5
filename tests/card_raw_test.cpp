// The raw APDU path against the virtual card's PKCS#15 application, over the test
// world's pcscd and vpcd; the card logs every command it receives.
#include <PCSC/winscard.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "card/icc.h"
#include "card/icc_internal.h"
#include "support/simcard_file.h"
#include "support/temp_dir.h"
#include "support/vcard.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;

// Reported by the virtual card in every RawPathTest; startCard connects with T=1 and nothing else,
// so a replacement must still offer that protocol.
constexpr char kAtr[] = "3BFF9600008131FE43803180654750504B4901027A";
// SELECT by name: the second 0C is the length of the twelve name bytes that follow. The string
// serves both as the expected log line and as the key of a scripted answer, so it must match the
// log's form: upper-case hex without blanks.
constexpr char kSelectPkcs15[] = "00A4040C0CA000000063504B43532D3135";

// The i / 251 term breaks the 256-byte period that i * 7 alone would have: with seed 0, byte 0 is
// 0 and byte 256 is 1793 mod 256 = 1. A piece stored at the wrong offset therefore shows up in a
// comparison. The seed shifts the whole pattern, so two files differ from their first byte on.
Bytes fileOfSize(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(i * 7 + seed + i / 251);
    return b;
}

// Sizes of the files that the card carries, by file identifier.
struct CardFileSpec {
    // Four hex digits, used as they stand in the expected SELECT command, as the file's name in
    // the temp directory and in the card's --file argument.
    const char* id;
    CertKind kind;
    std::size_t size;
};
// The sizes lie around the piece length of 252: exactly one piece, one byte more, exactly two
// pieces, two pieces and 196 bytes, and a short file. An entry's position is also its content seed
// and its row in expectedReads, and the "G" token tests take entries 0 and 1 as the CA files, so
// reordering affects all of these.
constexpr CardFileSpec kFiles[] = {
    {"4602", CERT_KIND_ROOT_CA, 252},
    {"4603", CERT_KIND_CA, 253},
    {"4604", CERT_KIND_KEY1, 504},
    {"4605", CERT_KIND_KEY2, 700},
    {"4606", CERT_KIND_KEY3, 12},
};

// Gives each test its own card, log and PC/SC connection. Tests call startCard themselves because
// the scripted answers must be known when the card starts.
class RawPathTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    // Runs before the members are destroyed, so the handle is released while the virtual card
    // still exists. The zero checks cover a test that stopped before connecting.
    void TearDown() override {
        if (card) SCardDisconnect(card, SCARD_LEAVE_CARD);
        if (context) SCardReleaseContext(context);
    }

    // Starts the card with the files of kFiles and the given scripted answers, and
    // connects to it.
    void startCard(const std::vector<std::string>& answers = {}) {
        std::vector<std::string> args = {"--log", dir.file("apdu.log")};
        for (std::size_t i = 0; i < std::size(kFiles); ++i) {
            std::string path = dir.file(kFiles[i].id);
            Bytes content = fileOfSize(kFiles[i].size, static_cast<unsigned>(i));
            // The temporary stream closes at the end of this statement, so the content is on disk
            // before the card is started with its path.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
            args.insert(args.end(), {"--file", std::string(kFiles[i].id) + "=" + path});
        }
        // An answer has the form command=response in hex, for example 00B000FCFC=6281.
        for (const std::string& a : answers) args.insert(args.end(), {"--answer", a});
        vcard = std::make_unique<vedoro_test::VirtualCard>(0, kAtr, args);
        ASSERT_TRUE(vcard->insert());
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
        DWORD protocol = 0;
        ASSERT_EQ(SCardConnect(context, vcard->reader().c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1,
                               &card, &protocol),
                  SCARD_S_SUCCESS);
        sent();  // forget what the connection itself sent
    }

    // The commands the card received since the last call.
    Lines sent() {
        // Reading empties the log, so a second call in a row returns nothing and each check sees
        // just the commands since the one before it.
        Lines lines;
        std::ifstream in(dir.file("apdu.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::ofstream(dir.file("apdu.log"), std::ios::trunc);
        return lines;
    }

    // Declared before vcard and so destroyed after it: the directory with the log and the card's
    // files outlives the card.
    vedoro_test::TempDir dir;
    std::unique_ptr<vedoro_test::VirtualCard> vcard;
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
};

TEST_F(RawPathTest, FilesAreReadWholeInPiecesOf252) {
    startCard();
    // One row per entry of kFiles. A file that fits in one piece is read with length byte 00;
    // longer files ask for exact lengths. For 700 bytes the offsets are 0, 252 (00FC) and 504
    // (01F8), and the last length is 700 - 504 = 196 (C4).
    const Lines expectedReads[] = {
        {"00B0000000"},
        {"00B00000FC", "00B000FC01"},
        {"00B00000FC", "00B000FCFC"},
        {"00B00000FC", "00B000FCFC", "00B001F8C4"},
        {"00B0000000"},
    };
    for (std::size_t i = 0; i < std::size(kFiles); ++i) {
        const CardFileSpec& f = kFiles[i];
        SCOPED_TRACE(f.id);
        // Eight spare bytes of 0xEE follow the file's content, so a write past its end is noticed.
        Bytes buffer(f.size + 8, 0xEE);
        std::int32_t length = static_cast<std::int32_t>(buffer.size());
        ASSERT_EQ(ReadCertificateFile(card, f.kind, buffer.data(), &length), ICC_OK);
        // The length goes in as the room, here the file size plus 8, and stays so after a
        // successful read. A caller who needs the file's size has to ask for it with a null buffer
        // first.
        EXPECT_EQ(length, static_cast<std::int32_t>(buffer.size()));  // not written with a buffer
        Bytes expected = fileOfSize(f.size, static_cast<unsigned>(i));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(f.size)), expected);
        EXPECT_EQ(buffer[f.size], 0xEE);
        Lines commands = {kSelectPkcs15, std::string("00A4000002") + f.id};
        commands.insert(commands.end(), expectedReads[i].begin(), expectedReads[i].end());
        EXPECT_EQ(sent(), commands);
    }
}

TEST_F(RawPathTest, SizeQueryAndTooSmallRoomSendNoRead) {
    startCard();
    std::int32_t length = 0;
    // The log shows the two selects and no READ BINARY, so the size is known before any content is
    // fetched.
    ASSERT_EQ(ReadCertificateFile(card, CERT_KIND_KEY2, nullptr, &length), ICC_OK);
    EXPECT_EQ(length, 700);
    EXPECT_EQ(sent(), (Lines{kSelectPkcs15, "00A40000024605"}));

    // One byte short of the 700 needed. The call fails but still stores the needed size in length,
    // and the buffer keeps its filler because the room is checked before the first read.
    Bytes buffer(699, 0xEE);
    length = 699;
    EXPECT_EQ(ReadCertificateFile(card, CERT_KIND_KEY2, buffer.data(), &length), ICC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 700);
    EXPECT_EQ(buffer, Bytes(699, 0xEE));
    EXPECT_EQ(sent(), (Lines{kSelectPkcs15, "00A40000024605"}));
}

TEST_F(RawPathTest, KindWithoutAFileSelectsTheApplicationOnly) {
    startCard();
    // The application is selected before the kind is looked up, so even a refused kind costs one
    // command on the card.
    for (std::int32_t kind : {4, 5, 6, 0, 12}) {
        std::int32_t length = 0;
        EXPECT_EQ(ReadCertificateFile(card, static_cast<CertKind>(kind), nullptr, &length), ICC_ERR_BAD_FILE_KIND);
        EXPECT_EQ(sent(), Lines{kSelectPkcs15});
    }
}

TEST_F(RawPathTest, AbsentFileGivesTheCardsStatusWord) {
    startCard();
    // The length is passed by hand because the name contains zero bytes, at which a string
    // function would stop.
    ASSERT_EQ(SelectApplication(card, reinterpret_cast<const unsigned char*>("\xA0\x00\x00\x00\x63PKCS-15"), 12),
              ICC_OK);
    // 4607 is not among kFiles. The card's status word comes back as the result itself, and the
    // length keeps its 5 instead of turning into zero.
    const unsigned char absent[] = {0x46, 0x07};
    std::int32_t length = 5;
    EXPECT_EQ(ReadBinaryFile(card, absent, nullptr, &length), 0x6A82u);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(sent(), (Lines{kSelectPkcs15, "00A40000024607"}));
}

TEST_F(RawPathTest, MissingApplicationStopsBeforeTheFile) {
    // The scripted answer takes the place of the card's own reply to this one command, so the
    // application seems to be absent although the files are there.
    startCard({std::string(kSelectPkcs15) + "=6A82"});
    std::int32_t length = 0;
    EXPECT_EQ(ReadCertificateFile(card, CERT_KIND_ROOT_CA, nullptr, &length), 0x6A82u);
    EXPECT_EQ(sent(), Lines{kSelectPkcs15});
}

TEST_F(RawPathTest, StatusWordsOfTransmitApdu) {
    // 9000 and 61xx count as success; other status words are returned unchanged, even the warning
    // 6282 that comes with data. A one-byte response cannot hold a status word and gives a
    // protocol error.
    struct Case {
        const char* response;
        IccResult result;
    } cases[] = {
        {"9000", ICC_OK},          {"AABB6110", ICC_OK},  {"9001", 0x9001},
        {"CCDD6282", 0x6282},      {"6A82", 0x6A82},      {"63C1", 0x63C1},
        {"90", static_cast<IccResult>(SCARD_E_PROTO_MISMATCH)},
    };
    std::vector<std::string> answers;
    // The case number becomes the last hex digit of the command, so case 3 is 00220003. This works
    // for up to ten cases, since std::to_string writes decimal.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        answers.push_back("0022000" + std::to_string(i) + "=" + cases[i].response);
    startCard(answers);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].response);
        const unsigned char command[] = {0x00, 0x22, 0x00, static_cast<unsigned char>(i)};
        EXPECT_EQ(TransmitApdu(card, command, sizeof command), cases[i].result);
        // The stored length includes the status word: AABB6110 gives 4 and the lone 90 gives 1. It
        // is set for failures too.
        EXPECT_EQ(iccResponseLength, static_cast<std::int32_t>(std::string(cases[i].response).size() / 2));
    }
}

TEST_F(RawPathTest, AFailingPieceStopsTheRead) {
    startCard({"00B000FCFC=6281"});
    // A middle piece that fails is not passed off as part of the file.
    Bytes buffer(700, 0xEE);
    std::int32_t length = 700;
    EXPECT_EQ(ReadCertificateFile(card, CERT_KIND_KEY2, buffer.data(), &length), 0x6281u);
    // The third piece, 00B001F8C4, is missing from the log: the read ends at the first status word
    // that is not a success.
    EXPECT_EQ(sent(), (Lines{kSelectPkcs15, "00A40000024605", "00B00000FC", "00B000FCFC"}));
}

TEST_F(RawPathTest, PcscFailuresAndBadNamesAreRefused) {
    startCard();
    const unsigned char command[] = {0x00, 0xA4, 0x00, 0x00};
    EXPECT_EQ(TransmitApdu(card + 12345, command, sizeof command), static_cast<IccResult>(SCARD_E_INVALID_HANDLE));

    // The name's length has to fit in one command byte, so 256 and 0 are refused without reaching
    // the card, which the empty log confirms.
    Bytes name(256, 0xA0);
    EXPECT_EQ(SelectApplication(card, name.data(), 256), static_cast<IccResult>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(SelectApplication(card, name.data(), 0), static_cast<IccResult>(SCARD_E_INVALID_PARAMETER));
    EXPECT_TRUE(sent().empty());
    // The longest name that fits goes out whole.
    EXPECT_EQ(SelectApplication(card, name.data(), 255), 0x6A82u);
    Lines lines = sent();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 10), "00A4040CFF");
    // Five header bytes and 255 name bytes make 260 bytes, at two hex digits each.
    EXPECT_EQ(lines[0].size(), 2u * 260);
}

}  // namespace

namespace {

// The card handle that a "G" token's module hands out after being seeded with the slot
// text reaches the card in the slot's reader.
TEST_F(RawPathTest, GTokenModuleHandsOutItsReadersCardHandle) {
    startCard();
    simcard::TestCard module;
    simcard::CardFile file;
    simcard::Token token;
    token.model = "G7";
    // A slot for another reader comes first, so the card's slot has index 2 and a module that
    // simply used its first slot would be caught.
    file.addSlot(vedoro_test::virtualReaderName(1), token);
    file.addSlot(vcard->reader(), token);
    module.write(file);

    std::int32_t index = 0;
    ASSERT_EQ(FindSlotByReader(vcard->reader().c_str(), &index), ICC_OK);
    ASSERT_EQ(index, 2);
    IccSession* session = nullptr;
    ASSERT_EQ(OpenCardSession(index, &session), ICC_OK);
    // One byte more than the 256 announced as room.
    char slotText[257];
    char typeName[64];
    std::int32_t textLength = 256, nameLength = sizeof typeName;
    ASSERT_EQ(GetSlotCardType(index, slotText, &textLength, typeName, &nameLength), ICC_OK);

    // The order matters: the seed tells the module which slot is meant, and the random call after
    // it then yields four bytes that are a card handle, not random data.
    ASSERT_EQ(iccFunctionList->C_SeedRandom(session->hSession, reinterpret_cast<CK_BYTE_PTR>(slotText),
                                            static_cast<CK_ULONG>(textLength)),
              CKR_OK);
    std::uint32_t handle = 0;
    ASSERT_EQ(iccFunctionList->C_GenerateRandom(session->hSession, reinterpret_cast<CK_BYTE_PTR>(&handle),
                                                sizeof handle),
              CKR_OK);
    for (std::size_t i : {0u, 1u}) {
        SCOPED_TRACE(kFiles[i].id);
        Bytes buffer(kFiles[i].size);
        std::int32_t length = static_cast<std::int32_t>(buffer.size());
        ASSERT_EQ(ReadCertificateFile(static_cast<long>(handle), kFiles[i].kind, buffer.data(), &length), ICC_OK);
        EXPECT_EQ(buffer, fileOfSize(kFiles[i].size, static_cast<unsigned>(i)));
    }
    EXPECT_EQ(CloseCard(session), ICC_OK);
    EXPECT_EQ(FreeIccLib(), ICC_OK);
}

}  // namespace

namespace {

// ReadCardCertificate on a "G" token reads the CA certificates as the card's files,
// through the module's card handle, end to end.
TEST_F(RawPathTest, ReadCardCertificateReadsCaFilesOfAGToken) {
    startCard();
    simcard::TestCard module;
    simcard::CardFile file;
    simcard::Token token;
    token.model = "G7";
    file.addSlot(vcard->reader(), token);
    module.write(file);

    std::int32_t index = 0;
    ASSERT_EQ(FindSlotByReader(vcard->reader().c_str(), &index), ICC_OK);
    IccSession* session = nullptr;
    ASSERT_EQ(OpenCardSession(index, &session), ICC_OK);
    // Drops what opening the session sent, so that commands[0] below belongs to the size query.
    sent();
    for (std::size_t i : {0u, 1u}) {
        const CardFileSpec& f = kFiles[i];
        SCOPED_TRACE(f.id);
        std::int32_t length = 0;
        ASSERT_EQ(ReadCardCertificate(session, f.kind, nullptr, &length), ICC_OK);
        ASSERT_EQ(length, static_cast<std::int32_t>(f.size));
        Bytes buffer(f.size);
        ASSERT_EQ(ReadCardCertificate(session, f.kind, buffer.data(), &length), ICC_OK);
        EXPECT_EQ(buffer, fileOfSize(f.size, static_cast<unsigned>(i)));
        // The size query and the read each select the application and the file again.
        Lines commands = sent();
        // Guards the indexing below. Finding the application select again at index 2 also shows
        // that the size query took exactly two commands.
        ASSERT_GE(commands.size(), 4u);
        EXPECT_EQ(commands[0], kSelectPkcs15);
        EXPECT_EQ(commands[2], kSelectPkcs15);
    }
    EXPECT_EQ(CloseCard(session), ICC_OK);
    EXPECT_EQ(FreeIccLib(), ICC_OK);
}

}  // namespace
