// The home page: what each page of the sample site shows.
#include "tools/site_pages.h"

namespace tessela::tool::site {
namespace {

// path goes into the href as it stands, while title and text pass through h(), so markup typed in
// those two would show as plain characters.
struct Card {
  const char* path;
  const char* title;
  const char* text;
};

// Cards appear in array order. The list is kept by hand, apart from the SitePage registrations: a
// newly registered page gets no card until a row is added here.
constexpr Card kCards[] = {
    {"/menu", "Menu",
     "O menu principal montado por Montar_Menu para o usuário escolhido, "
     "sem as opções que ele não pode usar."},
    {"/arvore", "Árvore de pastas",
     "A árvore das opções de menu escrita pelo treeview, com "
     "pastas que abrem e fecham."},
    {"/calendario", "Calendário",
     "O Calendar num quadro: navegue pelos meses e escolha um dia "
     "para preencher o campo do formulário."},
    {"/contatos", "Contatos", "Contatos das empresas: cadastrar_contato e alterar_contato."},
    {"/sessoes", "Sessões de uso",
     "Iniciar_Sessao_Uso e Finalizar_Sessao_Uso de um aplicativo "
     "numa estação."},
    {"/codigo-de-barras", "Código de barras",
     "Os três dígitos verificadores dos boletos e das "
     "contas de arrecadação."},
    {"/contas", "Contas",
     "As consultas de contas contábeis: conta associada, conta analítica e "
     "número hierárquico."},
    {"/erro", "Erros", "O bloco de erro que Tratar_Erro escreve na página."},
};

void home_page(host::PageRequest& page) {
  // The same text for every visitor: written once.
  static const std::string cards = [] {
    // The lambda runs on the first request only, and later ones reuse the string, so nothing that
    // depends on the visitor or the request may go into it.
    std::string out =
        "<p>Este site usa a biblioteca Tessela como as páginas de um servidor web: cada "
        "página cria os objetos da biblioteca pelo nome da classe e chama os seus membros.</p>"
        "\n<ul class=\"cartoes\">\n";
    for (const Card& c : kCards)
      out += std::string("<li><a href=\"") + c.path + "\">" + h(c.title) + "</a><p>" + h(c.text) +
             "</p></li>\n";
    return out + "</ul>\n";
  }();
  page.response()->Write(cards);
  finish(page, "/", "Início");
}

// The empty title keeps the page out of the navigation bar, though "/" is still registered.
const SitePage kPage("/", "", 0, home_page);

}  // namespace
}  // namespace tessela::tool::site
