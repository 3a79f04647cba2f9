// Small DOM helpers shared by the views.

export const $ = (id) => document.getElementById(id);

// An element with attributes (data-* through "dataset", events through "on…") and children.
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "dataset") Object.assign(node.dataset, value);
    else if (name.startsWith("on")) node.addEventListener(name.slice(2), value);
    else if (name === "text") node.textContent = value;
    else node.setAttribute(name, value === true ? "" : value);
  }
  for (const child of children) node.append(child);
  return node;
}

// Shows one of the views (the sections with class "view") and focuses its first control.
export function showView(id) {
  for (const view of document.querySelectorAll(".view")) view.hidden = view.id !== id;
  document.body.dataset.view = id;
  const first = $(id)?.querySelector("[data-autofocus]");
  if (first) first.focus();
}

// A message line: its text and whether it reports a failure.
export function say(node, text, failed = false) {
  node.textContent = text;
  if (failed) node.dataset.failed = "";
  else delete node.dataset.failed;
}
