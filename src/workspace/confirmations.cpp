/*
 * Builds the titles and Portuguese texts of the confirmations asked before risky workbench
 * actions, and the single dialog shape they are shown in: a warning with Continuar and Cancelar
 * buttons. Each confirm_ function pastes its serial, model, version or package into fixed text
 * using join.
 */
#include "workspace/confirmations.h"

namespace vade {
namespace {

// Joins the pieces in order into one string; an empty list gives an empty string.
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

} // namespace

MessageDialog confirmation_dialog(const Confirmation& c) {
    return MessageDialog{
        .title = c.title,
        .text = c.text,
        .kind = MessageKind::warning,
        .accept_label = "Continuar",
        .refuse_label = "Cancelar",
    };
}

Confirmation confirm_record_delete() {
    return {"Excluir registro", "Este registro será excluído desta bancada."};
}

Confirmation confirm_android_control(std::string_view serial) {
    return {"Teste de hardware",
            join({"Executar a ação de teste no aparelho ", serial,
                  "? Confira a tela e as permissões do Android."})};
}

Confirmation confirm_iphone_mode(bool enter, std::string_view serial) {
    // enter chooses between the titles for entering and leaving Recovery, while the text is the
    // same for both.
    return {enter ? "Entrar em Recovery" : "Sair de Recovery",
            join({"Alterar o modo do iPhone ", serial, "? Encerre as leituras antes de continuar."})};
}

Confirmation confirm_restore_start(bool erase, std::string_view model, std::string_view ecid_hex,
                                   std::string_view ios_version) {
    // With erase set, the title and text say that all data is erased and ask for a backup to be
    // confirmed. Otherwise the update text warns that a failure may need a restore.
    if (erase) {
        return {"Apagar e restaurar iPhone",
                join({"APAGAR todos os dados e restaurar o iPhone ", model, " (ECID ", ecid_hex, ") com iOS ",
                      ios_version, "? Confirme que o backup necessário foi realizado."})};
    }
    return {"Atualizar iPhone",
            join({"Atualizar o iPhone ", model, " (ECID ", ecid_hex, ") com iOS ", ios_version,
                  "? Salve um backup antes de continuar. Uma falha pode exigir restauração."})};
}

Confirmation confirm_restore_stop() {
    return {"Interromper restauração",
            "Interromper o processo pode deixar o iPhone em Recovery ou DFU. Deseja continuar?"};
}

std::string_view app_action_label(AppAction action) {
    switch (action) {
    // details has no label because the app-action arm asks no confirmation for it; the closing
    // return covers any value outside the listed actions.
    case AppAction::details: return "";
    case AppAction::force_stop: return "Forçar parada";
    case AppAction::disable: return "Desativar";
    case AppAction::enable: return "Reativar";
    case AppAction::uninstall: return "Desinstalar deste perfil";
    case AppAction::deny_overlay: return "Retirar sobreposição";
    case AppAction::deny_install: return "Bloquear instalação de apps";
    case AppAction::revoke_permission: return "Revogar permissão";
    }
    return "";
}

Confirmation confirm_android_app_action(std::string_view action_label, std::string_view package,
                                        std::uint32_t user, std::string_view serial) {
    // The label serves as the title and also starts the text. For example, Revogar permissão with
    // user 10 reads "Revogar permissão no aplicativo <package>, perfil 10, aparelho <serial>?".
    return {std::string(action_label),
            join({action_label, " no aplicativo ", package, ", perfil ", std::to_string(user), ", aparelho ",
                  serial, "?"})};
}

Confirmation confirm_android_reboot(std::string_view serial) {
    return {"Alterar modo do aparelho",
            join({"O aparelho ", serial,
                  " será reiniciado ou desligado. Encerre as leituras e salve os relatórios antes de continuar."})};
}

Confirmation confirm_android_agent(bool install, std::string_view serial) {
    // install chooses both the title and the verb that opens the text.
    return {install ? "Instalar agente Android" : "Remover agente Android",
            join({install ? "Instalar" : "Remover", " o agente RuzozIvev no perfil ativo do aparelho ", serial,
                  "?"})};
}

Confirmation confirm_serial_write(std::string_view command) {
    // The command comes after a blank line, so the dialog shows it apart from the question.
    return {"Enviar comando UART", join({"Enviar este comando para a porta conectada?\n\n", command})};
}

} // namespace vade
