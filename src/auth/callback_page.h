// What the loopback callback answers: the page that closes the browser's tab,
// the refusal, and the exact reply bytes with their headers.
#pragma once

#include <string>
#include <string_view>

namespace vade {

// Removes the code and state from the address bar, asks the browser to close
// the tab, and shows the page only when the tab stayed open.
inline constexpr std::string_view close_tab_script =
    "history.replaceState(null,'','/auth/callback');window.close();setTimeout(()=>{document.body.hidden=false},300);";

inline constexpr std::string_view callback_refusal_text = "Solicitação inválida. Continue o acesso pelo Zuriz Vade.";

// The page's policy, naming the close-tab script by its hash.
std::string callback_page_policy();

// The page with the brand image (an SVG document) inlined as a data URI.
std::string callback_page(std::string_view brand_svg);

// One complete reply: the page with "200 OK", or the refusal with "400 Bad Request".
std::string callback_page_reply(std::string_view page_origin, std::string_view brand_svg);
std::string callback_refusal_reply(std::string_view page_origin);

} // namespace vade
