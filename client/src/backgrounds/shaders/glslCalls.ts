// A call in the parse: the name it calls and its arguments, read the same way wherever a call is
// looked into (a loop's writes, a constant's value, a call's work).
import type { AstNode } from "./glslText";

const commaLiteral = (node: AstNode) => node.type === "literal" && node.literal === ",";

/** The arguments of a call, without the commas between them. */
export const callArguments = (call: Extract<AstNode, { type: "function_call" }>): AstNode[] => call.args.filter((a) => !commaLiteral(a));

/** The name a call calls: a function's, or a type's for a constructor. */
export function calledName(call: Extract<AstNode, { type: "function_call" }>): string | null {
  const id = call.identifier;
  if (id.type === "identifier") return id.identifier;
  if (id.type === "type_specifier") {
    const s = id.specifier;
    if (s.type === "keyword") return s.token;
    if (s.type === "identifier" || s.type === "type_name") return s.identifier;
  }
  return null;
}
