/*
 * Builds the exact HTTP replies the loopback callback writes: a self-contained HTML page telling
 * the user to return to the app, or a plain-text refusal. The template gets the close-tab script
 * and the brand SVG, as a data URI, substituted in. The Content-Security-Policy allows exactly
 * that script by its SHA-256 hash and only data: images, so it must be computed from the same
 * script text that is inlined.
 */
#include "auth/callback_page.h"

#include "base/base64.h"
#include "base/replace_all.h"
#include "base/sha256.h"

namespace vade {
namespace {

// Self-contained: inline style, one script whose hash the policy names, images
// only from data URIs. It names no account and shows no code.
constexpr std::string_view page_template = R"html(<!doctype html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Zuriz Vade</title>
<link rel="icon" type="image/svg+xml" href="__VADE_BRAND_URI__">
<style>
:root{color-scheme:dark;font-family:Inter,"Segoe UI",sans-serif;color:#e9f4ff;background:#030812}
body{margin:0;min-height:100vh;display:grid;place-items:center;padding:32px 24px;box-sizing:border-box;background:radial-gradient(circle at 70% 35%,#103c5938,transparent 65%)}
.card{position:relative;overflow:hidden;width:100%;max-width:540px;border:1px solid #293e51;border-radius:16px;background:#071321;box-shadow:0 24px 80px #0004}
.card::before{content:"";position:absolute;top:-220px;right:-220px;width:440px;height:440px;border-radius:50%;border:1px solid #63caff24;box-shadow:0 0 48px #149ad107,0 0 96px #149ad105;pointer-events:none}
.head{position:relative;display:flex;align-items:center;gap:12px;padding:28px 36px;border-bottom:1px solid #293e5170}
.mark{font-size:20px;font-weight:650;letter-spacing:-0.6px}
.body{position:relative;padding:36px}
.app{display:grid;place-items:center;width:56px;height:56px;margin-bottom:28px;color:#63caff;background:#0c263a;border:1px solid #23516c;border-radius:14px;box-sizing:border-box}
h1{font-size:30px;font-weight:650;letter-spacing:-1px;line-height:1.25;margin:0}
p{margin:18px 0 0;color:#abc0d1;font-size:12px;line-height:1.7}
@media (max-width:480px){body{padding:20px 16px}.head{padding:24px}.body{padding:28px 24px}h1{font-size:27px}}
</style>
</head>
<body hidden>
<main class="card" aria-labelledby="return-title">
<div class="head"><img src="__VADE_BRAND_URI__" width="28" height="28" alt="" aria-hidden="true"><span class="mark">Zuriz Vade</span></div>
<section class="body">
<div class="app" aria-hidden="true"><svg width="28" height="28" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"><rect x="3" y="4" width="18" height="13" rx="2"/><path d="M8 21h8m-4-4v4m-3-10h6m-3-3 3 3-3 3"/></svg></div>
<h1 id="return-title">Continue no Zuriz Vade.</h1>
<p>Você pode fechar esta aba.</p>
</section>
</main>
<script>__CLOSE_TAB_SCRIPT__</script>
</body>
</html>
)html";

// Every reply closes the connection, forbids caching and referrers, and names the authorize page's
// origin for CORS. Content-Length is the byte size of the body; a 120-byte body gives
// "Content-Length: 120".
std::string reply(std::string_view status, std::string_view type, std::string_view origin, std::string_view policy,
                  std::string_view body) {
    std::string out;
    // 512 extra bytes leave room for the status line and headers.
    out.reserve(body.size() + 512);
    out.append("HTTP/1.1 ").append(status).append("\r\n");
    out.append("Content-Type: ").append(type).append("; charset=utf-8\r\n");
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    out.append("Cache-Control: no-store\r\n");
    out.append("Referrer-Policy: no-referrer\r\n");
    out.append("Access-Control-Allow-Origin: ").append(origin).append("\r\n");
    out.append("Vary: Origin\r\n");
    out.append("Content-Security-Policy: ").append(policy).append("\r\n");
    out.append("Connection: close\r\n\r\n");
    out.append(body);
    return out;
}

} // namespace

std::string callback_page_policy() {
    // The hash is standard base64 with padding, the form a CSP hash source takes; a change of a
    // single byte in the script would stop the browser from running it.
    auto digest = sha256(close_tab_script);
    std::string hash = base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    return "default-src 'none'; script-src 'sha256-" + hash +
           "'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string callback_page(std::string_view brand_svg) {
    // The SVG is inlined whole, so the page loads nothing from outside, in line with img-src
    // data:.
    std::string uri = "data:image/svg+xml;base64," + base64_encode(brand_svg);
    std::string page(page_template);
    // Neither the script nor base64 text contains a placeholder, so the two substitutions cannot
    // affect each other.
    replace_all(page, "__CLOSE_TAB_SCRIPT__", close_tab_script);
    replace_all(page, "__VADE_BRAND_URI__", uri);
    return page;
}

std::string callback_page_reply(std::string_view page_origin, std::string_view brand_svg) {
    return reply("200 OK", "text/html", page_origin, callback_page_policy(), callback_page(brand_svg));
}

std::string callback_refusal_reply(std::string_view page_origin) {
    // The refusal is plain text and runs nothing, so its policy allows nothing at all.
    return reply("400 Bad Request", "text/plain", page_origin, "default-src 'none'", callback_refusal_text);
}

} // namespace vade
