/* JUCE's web streams get their curl handles here (the JUCE build renames its curl_easy_init to
   this). A handle trusts the CA file that CURL_CA_BUNDLE or SSL_CERT_FILE names, as the curl
   tool does; without either it keeps libcurl's own trust store. */
#undef curl_easy_init
#include <curl/curl.h>
#include <stdlib.h>

CURL* vexmora_curl_easy_init (void)
{
    static const char* const names[] = { "CURL_CA_BUNDLE", "SSL_CERT_FILE" };
    CURL* curl = curl_easy_init();
    if (curl == NULL)
        return NULL;
    for (size_t i = 0; i < sizeof (names) / sizeof (names[0]); ++i)
    {
        const char* file = getenv (names[i]);
        if (file != NULL && file[0] != '\0')
        {
            curl_easy_setopt (curl, CURLOPT_CAINFO, file);
            break;
        }
    }
    return curl;
}
