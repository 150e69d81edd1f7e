// The update check over https, against a local TLS server whose certificate a CA made for this
// test signs. The check trusts that CA only when CURL_CA_BUNDLE (or SSL_CERT_FILE) names it.
#include "updates/update-checker.h"

#include "support/local-http-server.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vexmora::updates;
using vexmora::test::TempFolder;
using vexmora::test::manifestText;
using vexmora::test::writeText;

namespace
{
bool run (const juce::StringArray& args, const juce::File& folder)
{
    juce::ChildProcess child;
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    const bool started = child.start (args, juce::ChildProcess::wantStdErr);
    previous.setAsCurrentWorkingDirectory();
    if (! started)
        return false;
    const auto output = child.readAllProcessOutput();
    const bool ok = child.waitForProcessToFinish (vexmora::test::generousWaitMs) && child.getExitCode() == 0;
    if (! ok)
        ADD_FAILURE() << args.joinIntoString (" ") << ": " << output;
    return ok;
}

// A CA and a server certificate for 127.0.0.1 that it signs.
bool makeCertificates (const juce::File& folder)
{
    writeText (folder.getChildFile ("san.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    return run ({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "1",
                  "-subj", "/CN=Vexmora test CA" }, folder)
        && run ({ "openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1" }, folder)
        && run ({ "openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                  "-out", "server.pem", "-days", "1", "-extfile", "san.ext" }, folder);
}

// Python's file server wrapped in TLS, serving a folder; it prints its port first.
struct TlsServer
{
    TlsServer (const juce::File& certificates, const juce::File& root)
    {
        const auto script = certificates.getChildFile ("serve.py");
        writeText (script, "import http.server, ssl, sys, os\n"
                           "os.chdir(sys.argv[3])\n"
                           "s = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
                           "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                           "c.load_cert_chain(sys.argv[1], sys.argv[2])\n"
                           "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
                           "print(s.server_address[1], flush=True)\n"
                           "s.serve_forever()\n");
        if (! child.start ({ "python3", script.getFullPathName(), certificates.getChildFile ("server.pem").getFullPathName(),
                             certificates.getChildFile ("server.key").getFullPathName(), root.getFullPathName() },
                           juce::ChildProcess::wantStdOut))
            return;
        juce::String line;
        char c = 0;
        while (child.readProcessOutput (&c, 1) == 1 && c != '\n')
            line << c;
        port = line.trim().getIntValue();
    }
    ~TlsServer() { child.kill(); }

    juce::ChildProcess child;
    int port = 0;
};

// Sets or removes an environment variable for one scope.
struct ScopedVariable
{
    ScopedVariable (const char* n, const juce::String& value) : name (n)
    {
        if (const char* old = std::getenv (name))
            previous = old, hadPrevious = true;
        vexmora::test::setEnvironment (name, value.isEmpty() ? nullptr : value.toRawUTF8());
    }
    ~ScopedVariable()
    {
        vexmora::test::setEnvironment (name, hadPrevious ? previous.toRawUTF8() : nullptr);
    }
    const char* name;
    juce::String previous;
    bool hadPrevious = false;
};
} // namespace

TEST (UpdateCheckerHttps, FetchesOverTlsFromAServerItTrusts)
{
#if ! JUCE_LINUX
    GTEST_SKIP() << "the CA file named by CURL_CA_BUNDLE is the Linux build's (libcurl)";
#endif
    TempFolder temp;
    const auto certificates = temp / "certificates";
    const auto site = temp / "site";
    ASSERT_TRUE (certificates.createDirectory().wasOk());
    ASSERT_TRUE (makeCertificates (certificates));
    const auto manifest = manifestText ("1.0.2");
    writeText (site.getChildFile ("updates/manifest.json"), manifest);
    TlsServer server (certificates, site);
    ASSERT_GT (server.port, 0);
    const auto url = "https://127.0.0.1:" + juce::String (server.port) + "/updates/manifest.json";

    struct Case
    {
        const char* name;
        const char* variable;
        bool trusted;
    };
    for (const auto& c : { Case { "CURL_CA_BUNDLE names the test CA", "CURL_CA_BUNDLE", true },
                           Case { "SSL_CERT_FILE names the test CA", "SSL_CERT_FILE", true },
                           Case { "the system's trust store alone", nullptr, false } })
    {
        SCOPED_TRACE (c.name);
        ScopedVariable bundle ("CURL_CA_BUNDLE", c.variable != nullptr && juce::String (c.variable) == "CURL_CA_BUNDLE" ? certificates.getChildFile ("ca.pem").getFullPathName() : juce::String());
        ScopedVariable certFile ("SSL_CERT_FILE", c.variable != nullptr && juce::String (c.variable) == "SSL_CERT_FILE" ? certificates.getChildFile ("ca.pem").getFullPathName() : juce::String());
        // The TLS handshake of a busy machine's test server may take long: not what is tested.
        UpdateChecker::Options options;
        options.connectTimeoutMs = options.readLimitMs = vexmora::test::generousWaitMs;
        UpdateChecker checker (temp / "update-check.json", url, "1.0.1", options);
        juce::String text, error;
        const bool ok = checker.fetchManifest (text, error);
        EXPECT_EQ (ok, c.trusted) << error;
        if (c.trusted)
            EXPECT_EQ (text, manifest);
        else
            EXPECT_EQ (error, "no connection") << "a certificate no trusted CA signed is refused";
    }
}
