// certutil: adds a CA certificate to the system's trusted roots the way the Assistant asks for it
// ("certutil -f -addstore Root \"{path}\""): the certificate goes into the system CA folder under
// a fixed name, and the system store is rebuilt with update-ca-certificates. Answers with the
// result codes of the Windows tool of that name (0, or an HRESULT), reported on standard output
// as well because they do not fit an exit byte (see platform/process.h).
//
// In test builds only, $VEXO_CA_CERTIFICATE_FILE and $VEXO_UPDATE_CA_CERTIFICATES replace the
// destination file and the refresh program, so that tests never touch the real store. The tool as
// it ships runs with administrator rights and takes neither: its file and program are fixed.

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/test_switch.h"

namespace {

constexpr std::uint32_t ok = 0;
constexpr std::uint32_t invalid_argument = 0x80070057;  // E_INVALIDARG
constexpr std::uint32_t general_failure = 0x80004005;   // E_FAIL
constexpr std::uint32_t not_a_certificate = 0x8009310B;  // CRYPT_E_ASN1_BADTAG
constexpr std::uint32_t timed_out = 0x800705B4;          // HRESULT of ERROR_TIMEOUT

constexpr const char* default_destination = "/usr/local/share/ca-certificates/morvantide-ro-server.crt";
constexpr const char* default_refresh = "/usr/sbin/update-ca-certificates";

std::uint32_t hresult_from_errno(int error) {
  return 0x80070000u | (vexo::platform::windows_error_from_errno(error) & 0xFFFFu);
}

int answer(std::uint32_t code) {
  std::printf("%s\n", vexo::platform::exit_status_line(code).c_str());
  std::fflush(stdout);
  return vexo::platform::exit_byte(code);
}

std::filesystem::path destination_file() {
#ifdef VEXO_TEST_HOOKS
  if (auto file = vexo::platform::test_switch("VEXO_CA_CERTIFICATE_FILE")) return *file;
#endif
  return default_destination;
}

std::string refresh_program() {
#ifdef VEXO_TEST_HOOKS
  if (auto program = vexo::platform::test_switch("VEXO_UPDATE_CA_CERTIFICATES")) return *program;
#endif
  return default_refresh;
}

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// The file of the first certificate in `source`, written again as PEM so that nothing but the
// certificate reaches the system store.
std::uint32_t read_certificate(const char* source, std::string& pem) {
  std::unique_ptr<BIO, BioDeleter> input(BIO_new_file(source, "rb"));
  if (!input) return hresult_from_errno(errno != 0 ? errno : ENOENT);
  std::unique_ptr<X509, X509Deleter> certificate(PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    BIO_reset(input.get());
    certificate.reset(d2i_X509_bio(input.get(), nullptr));
  }
  if (!certificate) return not_a_certificate;
  std::unique_ptr<BIO, BioDeleter> output(BIO_new(BIO_s_mem()));
  if (!output || PEM_write_bio_X509(output.get(), certificate.get()) != 1) return general_failure;
  char* data = nullptr;
  long size = BIO_get_mem_data(output.get(), &data);
  pem.assign(data, static_cast<std::size_t>(size));
  return ok;
}

// Written whole beside the destination and moved over it, so the store never sees half a file.
std::uint32_t install(const std::string& pem, const std::filesystem::path& destination) {
  std::error_code error;
  std::filesystem::create_directories(destination.parent_path(), error);
  if (error) return hresult_from_errno(error.value());
  std::filesystem::path temporary = destination;
  temporary += ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return hresult_from_errno(errno);
  bool written = std::fwrite(pem.data(), 1, pem.size(), file) == pem.size();
  written = std::fflush(file) == 0 && ::fsync(fileno(file)) == 0 && written;
  int saved = errno;
  written = std::fclose(file) == 0 && written;
  if (!written || ::chmod(temporary.c_str(), 0644) != 0 || std::rename(temporary.c_str(), destination.c_str()) != 0) {
    saved = errno != 0 ? errno : saved;
    std::remove(temporary.c_str());
    return hresult_from_errno(saved);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && strcasecmp(std::string(arguments.front()).c_str(), "-f") == 0) {
    arguments.erase(arguments.begin());
  }
  if (arguments.size() != 3 || strcasecmp(std::string(arguments[0]).c_str(), "-addstore") != 0 ||
      strcasecmp(std::string(arguments[1]).c_str(), "root") != 0) {
    std::fprintf(stderr, "usage: certutil [-f] -addstore Root <certificate file>\n");
    return answer(invalid_argument);
  }
  const char* source = argv[argc - 1];

  std::string pem;
  if (std::uint32_t code = read_certificate(source, pem); code != ok) {
    std::fprintf(stderr, "CertUtil: -addstore command FAILED: cannot read a certificate from %s\n", source);
    return answer(code);
  }
  std::filesystem::path destination = destination_file();
  if (std::uint32_t code = install(pem, destination); code != ok) {
    std::fprintf(stderr, "CertUtil: -addstore command FAILED: cannot write %s\n", destination.c_str());
    return answer(code);
  }

  vexo::platform::ProcessOptions options{.deadline = std::chrono::seconds(50),
                                         .late = vexo::platform::LateProcess::leave_running};
  auto refresh = vexo::platform::run_process({refresh_program()}, options);
  switch (refresh.kind) {
    case vexo::platform::ProcessOutcome::Kind::timed_out:
      return answer(timed_out);
    case vexo::platform::ProcessOutcome::Kind::failed:
      std::fprintf(stderr, "CertUtil: cannot run update-ca-certificates (error %u)\n", refresh.code);
      return answer(0x80070000u | refresh.code);
    case vexo::platform::ProcessOutcome::Kind::exited:
      break;
  }
  if (refresh.code != 0) {
    std::fprintf(stderr, "CertUtil: update-ca-certificates exited with %u\n", refresh.code);
    return answer(general_failure);
  }
  return answer(ok);
}
