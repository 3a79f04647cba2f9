/*
 * Chooses the language of an answer and builds its JSON body. request_lang reads the language from
 * the headers, localize swaps a Spanish text for its English pair, and error_json wraps the text
 * through json_response, which sets the status and headers. Spanish texts serve as the keys of the
 * table, so a text without a pair goes out unchanged.
 */
#include "server/answers.h"

#include "common/text.h"

namespace server {

// The Spanish side must match the text passed to localize byte for byte, accents and final period
// included. The count is also part of the declaration in the header, so a new pair means raising
// both; a count too high would leave empty pairs at the end.
const std::array<MessagePair, 21> MESSAGE_PAIRS = {{
    {"Correo y contraseña son requeridos.", "Email and password are required."},
    {"El archivo o la solicitud es demasiado grande.", "The file or the request is too large."},
    {"La solicitud es demasiado grande.", "The request is too large."},
    {"Escribe el código que te enviamos.", "Enter the code we sent you."},
    {"Faltan datos requeridos.", "Required data is missing."},
    {"No autenticado.", "Not signed in."},
    {"No encontrado.", "Not found."},
    {"No se pudo conectar con el servidor.", "Could not reach the server."},
    {"Sesión expirada.", "Session expired."},
    {"Solicitud inválida.", "Invalid request."},
    {"Solicitud rechazada.", "Request refused."},
    {"Error del servidor.", "Server error."},
    {"No se pudo abrir el navegador.", "The browser could not be opened."},
    {"Se canceló el inicio de sesión.", "The sign-in was cancelled."},
    {"El inicio de sesión tardó demasiado. Vuelve a intentarlo.", "The sign-in took too long. Try again."},
    {"Sin conexión solo se vende de contado: efectivo, tarjeta o transferencia.",
     "Offline you can only sell paid in full: cash, card or transfer."},
    {"Vender sin conexión no está activado para esta empresa. Pídeselo al dueño.",
     "Selling offline is not turned on for this company. Ask the owner."},
    {"Sin conexión desde hace más de 24 horas: conéctate para seguir vendiendo.",
     "Offline for more than 24 hours: connect to keep selling."},
    {"Abre la caja con conexión para poder vender sin internet.",
     "Open the register while online to be able to sell offline."},
    {"Esta caja tiene ventas sin enviar. Espera a que se sincronicen para cerrarla.",
     "This register has sales not yet sent. Wait for them to sync to close it."},
    {"Sin conexión. Esto necesita internet.", "Offline. This needs the internet."},
}};

// Compares whole tags without regard to case: "ES" is Spanish but "es-MX" is Other, so callers
// with regional tags must cut the region off first.
Lang parse_language(std::string_view tag) {
  std::string lower = common::ascii_lowercase(tag);
  if (lower == "es") return Lang::Es;
  if (lower == "en") return Lang::En;
  return Lang::Other;
}

Lang request_lang(const http::Request& request) {
  if (auto value = request.headers.text("x-vq-language")) {
    Lang lang = parse_language(*value);
    // A value other than "es" or "en" does not settle the matter; the search goes on with
    // Accept-Language.
    if (lang != Lang::Other) return lang;
  }
  auto accept = request.headers.text("accept-language");
  if (!accept) return Lang::Other;
  std::string_view rest = *accept;
  // Takes the first listed language that is known and ignores the weights. For "fr-CA,
  // en-US;q=0.8" the first entry shrinks to "fr", which is Other, and the second to "en", which is
  // returned.
  while (true) {
    auto comma = rest.find(',');
    // When the separator is not found, npos makes substr take the rest, so a last entry, or one
    // without weight or region, needs no case of its own.
    std::string_view entry = rest.substr(0, comma);
    entry = entry.substr(0, entry.find(';'));
    entry = common::trim_ascii(entry);
    entry = entry.substr(0, entry.find('-'));
    Lang lang = parse_language(entry);
    if (lang != Lang::Other) return lang;
    // Tested only after the entry has been examined, or the last one would be missed.
    if (comma == std::string_view::npos) return Lang::Other;
    rest.remove_prefix(comma + 1);
  }
}

std::string localize(Lang lang, std::string_view spanish) {
  // Spanish and Other both get the Spanish text.
  if (lang == Lang::En) {
    for (const MessagePair& pair : MESSAGE_PAIRS) {
      if (pair.es == spanish) return std::string(pair.en);
    }
  }
  return std::string(spanish);
}

http::Answer json_response(int status, const Json& value) {
  if (status < 100 || status > 999) return http::Answer{};
  http::Answer answer;
  answer.status = status;
  answer.headers.add("Content-Type", "application/json");
  answer.headers.add("Cache-Control", "no-store");
  try {
    // dump throws on invalid UTF-8; the answer then keeps its status and headers with an empty
    // body.
    answer.body = value.dump();
  } catch (const Json::exception&) {
    answer.body.clear();  // text that is not UTF-8 cannot be written
  }
  return answer;
}

http::Answer error_json(int status, std::string_view text) {
  // A braced pair that starts with a string becomes an object member here, not an array.
  return json_response(status, Json{{"error", std::string(text)}});
}

}  // namespace server
