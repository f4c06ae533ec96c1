import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";

export type Theme = "light" | "dark" | "system";

interface ThemeValue {
  theme: Theme;
  setTheme: (theme: Theme) => void;
  /** Flips between light and dark by the class in force; answers whether the theme was dark before. */
  toggle: () => boolean;
}

const ThemeContext = createContext<ThemeValue | null>(null);

function applyClass(theme: Theme): void {
  const dark = theme === "dark" || (theme === "system" && window.matchMedia?.("(prefers-color-scheme: dark)").matches);
  document.documentElement.classList.toggle("dark", dark);
  document.documentElement.classList.toggle("light", !dark);
}

export function ThemeProvider({ initial, children }: { initial: Theme; children: ReactNode }) {
  const [theme, setTheme] = useState<Theme>(initial);
  useEffect(() => applyClass(theme), [theme]);
  const toggle = useCallback(() => {
    const wasDark = document.documentElement.classList.contains("dark");
    const next: Theme = wasDark ? "light" : "dark";
    applyClass(next);
    setTheme(next);
    return wasDark;
  }, []);
  return <ThemeContext.Provider value={{ theme, setTheme, toggle }}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme must be used within ThemeProvider");
  return value;
}
