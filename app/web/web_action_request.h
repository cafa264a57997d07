#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CLogOutput;

// Sends named account actions to the web account service: "<base>/<action>.do?<query>",
// and returns the service's result code with the text that follows it.
//
// Result codes: the decimal number on the first line of a 200 answer (200, 301, 302,
// 303, 304, 305, 320, 404, 500 ... as the service sends them), 998 for any other HTTP
// status, 999 when no answer came (the error text then says why). One object is used by
// one thread at a time.
class CWebActionRequest {
public:
    static constexpr int RESULT_HTTP_ERROR = 998;
    static constexpr int RESULT_REQUEST_FAILED = 999;
    // The most of an answer that is read.
    static constexpr size_t MAX_ANSWER_BYTES = 64 * 1024;

    // Where the query goes besides the URL: the user interface sends it as the body of
    // its GET as well; the installer sends no body.
    enum class QueryCopy { kBody, kNone };

    explicit CWebActionRequest(CLogOutput* log = nullptr, QueryCopy copy = QueryCopy::kBody);

    int ReqConfirmMail(const std::string& email, const std::string& password, const std::string& mac,
                       const std::string& user);
    int ConfirmPass(const std::string& email);
    int ConfirmAuthUrl(const std::string& email);
    int Authorize(const std::string& email, const std::string& password);
    // With the stored email and password.
    int ChangePassword(const std::string& newPassword);
    int SetFilteringLevel(int level);
    int GetProperties();
    // The installer's report after an installation.
    int InstallReport();

    void SetBaseUrl(const std::string& url) { m_baseUrl = url; }
    const std::string& GetBaseUrl() const { return m_baseUrl; }
    void SetCredentials(const std::string& email, const std::string& password);
    // Certificate errors are not ignored unless the program's setting says so.
    void SetIgnoreCertErrors(bool ignore) { m_ignoreCertErrors = ignore; }
    // A request under way ends (999) soon after the flag is set.
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

    int GetResultCode() const { return m_resultCode; }
    const std::string& GetPayload() const { return m_payload; }
    const std::string& GetErrorText() const { return m_errorText; }

    using QueryField = std::pair<std::string_view, std::string>;
    // "name=value&..." with every value percent-encoded.
    static std::string BuildQuery(const std::vector<QueryField>& fields);
    // The base with a "/" at its end, the action, ".do?" and the query.
    static std::string BuildUrl(const std::string& base, std::string_view action, const std::string& query);
    // Splits a 200 answer into its result code and payload.
    static std::pair<int, std::string> ParseAnswer(std::string_view answer);

private:
    int SendAction(std::string_view action, const std::vector<QueryField>& fields);
    int Fail(std::string_view action, uint32_t error, std::string text);

    std::string m_errorText;
    std::string m_baseUrl;
    std::string m_email;
    std::string m_password;
    int m_resultCode = 0;
    std::string m_payload;

    CLogOutput* m_log;
    QueryCopy m_queryCopy;
    bool m_ignoreCertErrors = false;
    const std::atomic<bool>* m_stop = nullptr;
};
