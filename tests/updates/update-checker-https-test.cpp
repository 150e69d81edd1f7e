// The update check over https, against a local TLS server: the host's python3, which makes two
// CAs with the host's openssl, each signing a server's certificate, and serves the manifest with
// both. The check trusts the first CA only: on Linux (libcurl) when CURL_CA_BUNDLE or
// SSL_CERT_FILE names it, on Windows (WinINet) when it is among the user's trusted roots.
//
// Under Wine the server is a host program that Wine starts but cannot wait for or end, so
// nothing here waits on the child: the server writes its ports to a file in the test's folder,
// its log beside them, and ends by itself once that folder is gone (or after four minutes).
#include "updates/update-checker.h"

#include "support/child-program.h"
#include "support/local-http-server.h"
#include "support/test-support.h"
#include "support/windows-headers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#if defined(_WIN32)
#include <wincrypt.h>
#endif

using namespace vexmora::updates;
using vexmora::test::manifestText;
using vexmora::test::TempFolder;
using vexmora::test::writeText;

namespace
{
constexpr const char* serverScript = R"PY(import http.server, os, socket, ssl, subprocess, sys, threading, time
folder = sys.argv[1]
log = open(os.path.join(folder, 'server.log'), 'a', buffering=1)
sys.stderr = log

def openssl(*args):
    subprocess.run(['/usr/bin/openssl', *args], cwd=folder, check=True, stdout=log, stderr=log, timeout=60)

def make(name):
    with open(os.path.join(folder, name + '.ext'), 'w') as f:
        f.write('subjectAltName=DNS:localhost,IP:127.0.0.1\n')
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', name + '-ca.key', '-out', name + '-ca.pem',
            '-days', '2', '-subj', '/CN=Vexmora test CA ' + name)
    openssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', name + '.key', '-out', name + '.csr', '-subj', '/CN=localhost')
    openssl('x509', '-req', '-in', name + '.csr', '-CA', name + '-ca.pem', '-CAkey', name + '-ca.key', '-CAcreateserial',
            '-out', name + '.pem', '-days', '2', '-extfile', name + '.ext')
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, name + '.pem'), os.path.join(folder, name + '.key'))
    return context

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/hop':
            self.send_response(302)
            self.send_header('Location', '/updates/manifest.json')
            body = b''
        elif self.path == '/updates/manifest.json':
            self.send_response(200)
            with open(os.path.join(folder, 'manifest.json'), 'rb') as f:
                body = f.read()
        else:
            self.send_response(404)
            body = b'no'
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, format, *args):
        log.write('%d %s\n' % (self.server.server_address[1], format % args))

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def __init__(self, context):
        super().__init__(('127.0.0.1', 0), Handler)
        self.context = context
    def finish_request(self, request, address):
        # The handshake in the connection's own thread, bounded: a client that stalls holds up
        # no one else.
        request.settimeout(20)
        super().finish_request(self.context.wrap_socket(request, server_side=True), address)

servers = [Server(make('trusted')), Server(make('other'))]
for s in servers:
    threading.Thread(target=s.serve_forever, daemon=True).start()
with open(os.path.join(folder, 'ports.tmp'), 'w') as f:
    f.write(' '.join(str(s.server_address[1]) for s in servers))
os.replace(os.path.join(folder, 'ports.tmp'), os.path.join(folder, 'ports'))
started = time.monotonic()
while os.path.isdir(folder) and time.monotonic() - started < 240:
    time.sleep(0.2)
os._exit(0)
)PY";

// A file's name as the host's programs see it: under Wine the host path of the Windows path.
juce::String hostPath (const juce::File& file)
{
#if defined(_WIN32)
    using ToUnix = char*(CDECL*) (LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix> (
        reinterpret_cast<void*> (::GetProcAddress (::GetModuleHandleW (L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr)
        return {};
    char* unixName = toUnix (file.getFullPathName().toWideCharPointer());
    if (unixName == nullptr)
        return {};
    const auto name = juce::String::fromUTF8 (unixName);
    ::HeapFree (::GetProcessHeap(), 0, unixName);
    return name;
#else
    return file.getFullPathName();
#endif
}

// A host program by its absolute host path (under Wine, through the Z: drive).
juce::String hostProgram (const char* path)
{
#if defined(_WIN32)
    return "Z:" + juce::String (path).replaceCharacter ('/', '\\');
#else
    return path;
#endif
}

class TlsServers
{
public:
    explicit TlsServers (const juce::File& serverFolder) : folder (serverFolder)
    {
        const auto script = serverFolder.getChildFile ("serve.py");
        writeText (script, serverScript);
        if (! child.startApart ({ hostProgram ("/usr/bin/python3"), hostPath (script), hostPath (serverFolder) }))
            return;
        const auto ports = serverFolder.getChildFile ("ports");
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) vexmora::test::generousWaitMs;
        while (! ports.existsAsFile() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (50);
        const auto numbers = juce::StringArray::fromTokens (ports.loadFileAsString(), " ", "");
        trustedPort = numbers[0].getIntValue();
        otherPort = numbers[1].getIntValue();
    }
    // The server ends once the folder is gone; a kill is all that can be done on Linux sooner.
    ~TlsServers() { child.kill(); }

    juce::String log() const { return folder.getChildFile ("server.log").loadFileAsString(); }
    juce::File trustedCa() const { return folder.getChildFile ("trusted-ca.pem"); }

    int trustedPort = 0, otherPort = 0;

private:
    juce::File folder;
    vexmora::test::ChildProgram child;
};

// Sets or removes an environment variable for one scope.
struct ScopedVariable
{
    ScopedVariable (const char* n, const juce::String& value) : name (n)
    {
        if (const char* old = std::getenv (name))
            previous = juce::String::fromUTF8 (old);
        vexmora::test::setEnvironment (name, value.isEmpty() ? nullptr : value.toRawUTF8());
    }
    ~ScopedVariable() { vexmora::test::setEnvironment (name, previous ? previous->toRawUTF8() : nullptr); }
    const char* name;
    std::optional<juce::String> previous;
};

#if defined(_WIN32)
// The CA among the current user's trusted roots while the object lives. The test's prefix is its
// own: Wine asks no one, where Windows would ask the user. It is written to the registry as the
// system keeps it, because the system reads its roots once per process, when a root store is first
// opened (Wine then checks the host's roots with a chain engine it keeps): a root added through
// the store after that is not seen by the checks of this process.
class TrustedRoot
{
public:
    explicit TrustedRoot (const juce::File& pem)
    {
        const auto text = pem.loadFileAsString();
        DWORD size = 0;
        if (! ::CryptStringToBinaryA (text.toRawUTF8(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            return;
        juce::HeapBlock<BYTE> der (size);
        if (! ::CryptStringToBinaryA (text.toRawUTF8(), 0, CRYPT_STRING_BASE64HEADER, der, &size, nullptr, nullptr))
            return;
        const auto* certificate = ::CertCreateCertificateContext (X509_ASN_ENCODING, der, size);
        if (certificate == nullptr)
            return;
        BYTE hash[20];
        DWORD hashSize = sizeof (hash), blobSize = 0;
        if (::CertGetCertificateContextProperty (certificate, CERT_SHA1_HASH_PROP_ID, hash, &hashSize)
            && ::CertSerializeCertificateStoreElement (certificate, 0, nullptr, &blobSize))
        {
            juce::HeapBlock<BYTE> blob (blobSize);
            keyName = "Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
                      + juce::String::toHexString (hash, (int) hashSize, 0).toUpperCase();
            HKEY key = nullptr;
            if (::CertSerializeCertificateStoreElement (certificate, 0, blob, &blobSize)
                && ::RegCreateKeyExW (HKEY_CURRENT_USER, keyName.toWideCharPointer(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
                       == ERROR_SUCCESS)
            {
                added = ::RegSetValueExW (key, L"Blob", 0, REG_BINARY, blob, blobSize) == ERROR_SUCCESS;
                ::RegCloseKey (key);
            }
        }
        ::CertFreeCertificateContext (certificate);
    }
    ~TrustedRoot()
    {
        if (keyName.isNotEmpty())
            ::RegDeleteKeyW (HKEY_CURRENT_USER, keyName.toWideCharPointer());
    }
    bool active() const { return added; }

private:
    juce::String keyName;
    bool added = false;
};
#endif
} // namespace

TEST (UpdateCheckerHttps, FetchesOverTlsFromAServerItTrusts)
{
    TempFolder temp;
    const auto folder = temp / "server";
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto manifest = manifestText ("1.0.2");
    writeText (folder.getChildFile ("manifest.json"), manifest);
    TlsServers servers (folder);
    ASSERT_GT (servers.trustedPort, 0) << servers.log();
    ASSERT_GT (servers.otherPort, 0) << servers.log();
    const auto ca = servers.trustedCa();
#if defined(_WIN32)
    // Before the first connection: the system keeps what it has read of the roots.
    TrustedRoot root (ca);
    ASSERT_TRUE (root.active()) << "the CA could not be added to the user's roots";
#endif
    const auto address = [] (int port, const char* path) { return "https://localhost:" + juce::String (port) + path; };

    struct Case
    {
        const char* name;
        const char* variable; // names the CA file (libcurl)
        juce::String url;
        bool trusted;
    };
    const auto good = address (servers.trustedPort, "/updates/manifest.json");
    const auto other = address (servers.otherPort, "/updates/manifest.json");
    const auto hop = address (servers.trustedPort, "/hop");
#if defined(_WIN32)
    const Case cases[] = { { "a server the user's trusted root signed", nullptr, good, true },
                           { "a redirect on that server", nullptr, hop, true },
                           { "a server another CA signed", nullptr, other, false } };
#else
    const Case cases[] = { { "CURL_CA_BUNDLE names the test CA", "CURL_CA_BUNDLE", good, true },
                           { "SSL_CERT_FILE names the test CA", "SSL_CERT_FILE", good, true },
                           { "a redirect on that server", "CURL_CA_BUNDLE", hop, true },
                           { "the system's trust store alone", nullptr, good, false },
                           { "a server another CA signed", "CURL_CA_BUNDLE", other, false } };
#endif
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto names = [&] (const char* variable) { return c.variable != nullptr && juce::String (c.variable) == variable ? ca.getFullPathName() : juce::String(); };
        ScopedVariable bundle ("CURL_CA_BUNDLE", names ("CURL_CA_BUNDLE"));
        ScopedVariable certFile ("SSL_CERT_FILE", names ("SSL_CERT_FILE"));
        // The TLS handshake of a busy machine's test server may take long: not what is tested.
        UpdateChecker::Options options;
        options.connectTimeoutMs = options.readLimitMs = 60000;
        UpdateChecker checker (temp / "update-check.json", c.url, "1.0.1", options);
        juce::String text, error;
        const bool ok = checker.fetchManifest (text, error);
        EXPECT_EQ (ok, c.trusted) << error << "\n"
                                  << servers.log();
        if (c.trusted)
            EXPECT_EQ (text, manifest);
        else
            EXPECT_EQ (error, "no connection") << "a certificate no trusted CA signed is refused";
    }
}
