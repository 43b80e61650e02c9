#pragma once
// Runs tools/varnley-sim for a test: a child process with its own directory and a free port on
// 127.0.0.1, plus its control API. The destructor kills the child and removes the directory;
// the child also ends by itself when the thread that started it ends.

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace ombrix::testing {

class SiteSimulator {
  public:
    // Extra command-line arguments, e.g. {"--cert-name", "DNS:example.org"}. Throws
    // std::runtime_error when the simulator does not report READY.
    explicit SiteSimulator(const std::vector<std::string>& extra_args = {});
    // On a fixed port with its data in `kept_dir`, which stays, CA included: for a program whose
    // site address and CA bundle are compiled in.
    SiteSimulator(int port, std::filesystem::path kept_dir);
    ~SiteSimulator();
    SiteSimulator(const SiteSimulator&) = delete;
    SiteSimulator& operator=(const SiteSimulator&) = delete;

    int port() const { return port_; }
    const std::string& origin() const { return origin_; }      // "https://127.0.0.1:<port>"
    const std::string& ca_file() const { return ca_file_; }    // the CA that signed its certificate
    const std::filesystem::path& dir() const { return dir_; }  // its data directory
    // The demo account's token: "free", "premium", "premium_plus", "inactive" or "revoked".
    const std::string& token(const std::string& account) const { return tokens_.at(account); }

    // The next requests to `route` ("GET /user", "POST /completed", ...) get `answers` in order,
    // then the site's normal answer ("normal") or the last answer again ("last").
    void script(std::string_view route, const nlohmann::json& answers,
                std::string_view then = "normal");
    void reset();                  // clears scripts, recorded requests and submissions
    nlohmann::json requests();     // [{"method","path","headers","body"}], in order
    nlohmann::json submissions();  // the stored submissions, in order
    void set_account(const nlohmann::json& account);  // {"token":…, "status"|"tier"|…}

  private:
    void launch(const std::vector<std::string>& args);
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr);

    std::filesystem::path dir_;
    bool keep_dir_ = false;
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
    std::string origin_;
    std::string ca_file_;
    std::map<std::string, std::string> tokens_;
};

}  // namespace ombrix::testing
