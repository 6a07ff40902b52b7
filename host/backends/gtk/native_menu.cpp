#include "native_menu.hpp"

#include <memory>
#include <string>

namespace tw::gtk {
namespace {

constexpr const char* kItemIdKey = "tidewisp-item-id";

// Shared by every item of one menu (submenus included); freed with the top menu.
struct MenuContext {
  Runtime* shell = nullptr;
  MenuChoice choice;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  auto* ctx = static_cast<MenuContext*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (!id || !ctx->choice) return;
  // A radio group's other item is activated too as it is switched off.
  if (GTK_IS_RADIO_MENU_ITEM(item) && !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item))) return;
  // The menu is still being torn down: the choice runs once it is closed.
  struct Pending {
    Runtime* shell;
    MenuChoice choice;
    std::string id;
  };
  auto* pending = new Pending{ctx->shell, ctx->choice, id};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* pending = static_cast<Pending*>(p);
        pending->choice(*pending->shell, pending->id);
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer p) { delete static_cast<Pending*>(p); });
}

void fill(GtkMenuShell* menu, const std::vector<MenuItem>& items, MenuContext* ctx) {
  GSList* group = nullptr;
  for (const auto& entry : items) {
    GtkWidget* item = nullptr;
    if (entry.kind != MenuItemKind::radio) group = nullptr;
    switch (entry.kind) {
      case MenuItemKind::separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuItemKind::check:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case MenuItemKind::radio:
        item = gtk_radio_menu_item_new_with_label(group, entry.text.c_str());
        group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case MenuItemKind::submenu: {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        GtkWidget* sub = gtk_menu_new();
        fill(GTK_MENU_SHELL(sub), entry.items, ctx);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        break;
      }
      case MenuItemKind::action:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
    }
    // Connected after the check marks are set, so setting them chooses nothing.
    if (entry.kind != MenuItemKind::separator && entry.kind != MenuItemKind::submenu) {
      g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_activate), ctx);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(menu, item);
  }
}

}  // namespace

GtkWidget* build_menu(Runtime& shell, const std::vector<MenuItem>& items, MenuChoice choice) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  auto* ctx = new MenuContext{&shell, std::move(choice)};
  g_object_set_data_full(G_OBJECT(menu), "tidewisp-menu-context", ctx,
                         [](gpointer p) { delete static_cast<MenuContext*>(p); });
  fill(GTK_MENU_SHELL(menu), items, ctx);
  return menu;
}

}  // namespace tw::gtk
