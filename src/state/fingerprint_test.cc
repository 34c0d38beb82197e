/*
 * Checks the fingerprints of two fixed CA certificates against known values, the error prefix for
 * text without a PEM block and for a block that is no certificate, the four outcomes of
 * compare_pin, and how base64 pads.
 */
#include "state/fingerprint.h"

#include <gtest/gtest.h>

namespace vexo {
namespace {

const std::string first_ca = R"(-----BEGIN CERTIFICATE-----
MIIBgzCCASmgAwIBAgIUVaf0OShVOMSgADLVNYLfUuvOscMwCgYIKoZIzj0EAwIw
FzEVMBMGA1UEAwwMRml4dHVyZSBDQSBhMB4XDTI2MTIxNTE4Mjc1NVoXDTM2MTIx
MjE4Mjc1NVowFzEVMBMGA1UEAwwMRml4dHVyZSBDQSBhMFkwEwYHKoZIzj0CAQYI
KoZIzj0DAQcDQgAEFriVaXMreyzUd3cr6viOMUFkSses17QRDC5Y44JAP8BUJ+0h
63QL98WIoxSatEnI7zIkgxFDk+mW4RmjOMONRqNTMFEwHQYDVR0OBBYEFJkYKbEa
PCg4T6gYQm6dGrXEYSbxMB8GA1UdIwQYMBaAFJkYKbEaPCg4T6gYQm6dGrXEYSbx
MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIhAK2PUPUA3HgX6gb0
2LlFBRB8hmwfjJkVMDBhQVmOjYYmAiAWIMOL8C7U+JR6TmkK/Tfj9K7ODiKVbNu+
00+iHefUeQ==
-----END CERTIFICATE-----
)";
const std::string second_ca = R"(-----BEGIN CERTIFICATE-----
MIIBhDCCASmgAwIBAgIUFHpggpglM0c4u9dgcKUajsRm0/cwCgYIKoZIzj0EAwIw
FzEVMBMGA1UEAwwMRml4dHVyZSBDQSBiMB4XDTI2MTIxNTE4Mjc1NVoXDTM2MTIx
MjE4Mjc1NVowFzEVMBMGA1UEAwwMRml4dHVyZSBDQSBiMFkwEwYHKoZIzj0CAQYI
KoZIzj0DAQcDQgAEzjbNd6Oso5Ng8AwiHGkQsHz1vS1DtmO4zAT+QsKeGEcGlvj9
/irJSNczL/6p7sqxCMKXP7VUHv9O06b94DuD3aNTMFEwHQYDVR0OBBYEFNVULL4J
w9ukvy1++YoWqsGvPtPeMB8GA1UdIwQYMBaAFNVULL4Jw9ukvy1++YoWqsGvPtPe
MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhANfHWCJaMpR0PJVy
SUeHfk20kSxxJmb5wNh3WIVMiFXsAiEAv8kpiPm9doPVzX7awUxpOhXaIQEE3JKk
A4ngVgerZQ4=
-----END CERTIFICATE-----
)";
// The expected fingerprints of first_ca and second_ca, each 51 characters long.
const std::string first_fingerprint = "sha256:Tv/GdPLXRe1a0PtxRK61SYitVmvL7GXOBcui41IUJt8=";
const std::string second_fingerprint = "sha256:pFjAtuIcS6ek12PFjRjSvgpIQz11XWjQw6xkeNL5OTQ=";

TEST(ParseCaPem, FingerprintsTheFirstCertificate) {
  EXPECT_EQ(parse_ca_pem(first_ca), first_fingerprint);
  // The leading text is skipped and only the first block counts, so the result is second_ca's
  // fingerprint although first_ca follows it.
  EXPECT_EQ(parse_ca_pem("leading text\n" + second_ca + first_ca), second_fingerprint);
  // 7 characters of prefix plus 44 of base64 for a 32-byte digest.
  EXPECT_EQ(parse_ca_pem(first_ca)->size(), 51u);
}

TEST(ParseCaPem, NamesWhatIsWrong) {
  // Without a BEGIN line PEM_read_bio fails, so the message carries the PEM prefix.
  auto no_block = parse_ca_pem("no certificate here");
  ASSERT_FALSE(no_block);
  EXPECT_TRUE(no_block.error().starts_with("not a PEM certificate: ")) << no_block.error();

  // A well-formed PEM block whose base64 body decodes, but not to a DER certificate: PEM reading
  // passes and d2i_X509 fails.
  auto not_certificate =
      parse_ca_pem("-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n");
  ASSERT_FALSE(not_certificate);
  EXPECT_TRUE(not_certificate.error().starts_with("not an X.509 certificate: "))
      << not_certificate.error();
}

TEST(ComparePin, KeepsThePinnedAndUnpinnedCasesApart) {
  const std::string a = first_fingerprint;
  const std::string b = second_fingerprint;
  std::string lower = a;
  // Index 7 is the first base64 character after the seven-character prefix; lowering its case
  // makes a fingerprint that differs only there, which the byte comparison must reject.
  lower[7] = static_cast<char>(std::tolower(lower[7]));
  EXPECT_EQ(compare_pin(a, a, a), PinComparison::all_equal);
  EXPECT_EQ(compare_pin(a, a, b), PinComparison::not_all_equal);
  // An empty fingerprint against a pin counts as a mismatch, not as absent.
  EXPECT_EQ(compare_pin(a, "", a), PinComparison::not_all_equal);
  EXPECT_EQ(compare_pin(a, a, lower), PinComparison::not_all_equal);
  // Without a pin only the two fingerprints are compared, equal or not.
  EXPECT_EQ(compare_pin(std::nullopt, b, b), PinComparison::others_equal);
  EXPECT_EQ(compare_pin(std::nullopt, a, b), PinComparison::differing);
}

TEST(Base64, PadsAsTheStandardSays) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // 0xFB 0xFF split into 6-bit groups 111110, 111111 and 1111 padded with 00, which are indices
  // 62, 63 and 60, giving "+", "/" and "8", then one "=".
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

}  // namespace
}  // namespace vexo
