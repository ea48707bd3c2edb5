#include "platform/program_verifier.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "platform/windows/win_util.h"

namespace lumiqo::platform {

namespace fs = std::filesystem;

namespace {

std::string hresultText(LONG status) {
  char text[32];
  ::wsprintfA(text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

class WindowsProgramVerifier final : public ProgramVerifier {
 public:
  explicit WindowsProgramVerifier(std::function<ProgramTrust()> trust) : trust_(std::move(trust)) {}

  ProgramVerdict verify(const fs::path& program) const override {
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) return {false, program.string() + " does not exist"};
    ProgramTrust trust = trust_ ? trust_() : ProgramTrust{};
    if (trust.publisher.empty()) return {false, "no publisher is pinned, so " + program.string() + " is not trusted"};

    std::wstring path = program.wstring();
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    ProgramVerdict verdict;
    if (status != ERROR_SUCCESS) {
      verdict = {false, program.string() + " carries no valid signature (" + hresultText(status) + ")"};
    } else {
      std::string signer = signerName(data.hWVTStateData);
      if (signer.empty()) {
        verdict = {false, "the signer of " + program.string() + " cannot be read"};
      } else if (signer != trust.publisher) {
        verdict = {false, program.string() + " is signed by \"" + signer + "\", not by the pinned publisher"};
      } else {
        verdict = {true, program.string() + " is signed by the pinned publisher"};
      }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return verdict;
  }

 private:
  // The display name of the certificate that signed the file, from the verified state.
  static std::string signerName(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
    if (provider == nullptr) return {};
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return {};
    PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
    if (cert == nullptr) return {};
    DWORD size = ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (size <= 1) return {};
    std::wstring name(size, L'\0');
    ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
    name.resize(size - 1);
    return win::narrow(name);
  }

  std::function<ProgramTrust()> trust_;
};

}  // namespace

std::unique_ptr<ProgramVerifier> makeProgramVerifier(std::function<ProgramTrust()> trust) {
  return std::make_unique<WindowsProgramVerifier>(std::move(trust));
}

}  // namespace lumiqo::platform
