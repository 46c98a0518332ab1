import * as React from "react";
import { cn } from "@/lib/utils";

type ButtonProps = React.ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: "default" | "secondary";
};

const variants = {
  default: "bg-primary text-primary-foreground shadow-lg shadow-primary/25 hover:bg-primary/90",
  secondary: "bg-slate-100 text-slate-900 hover:bg-slate-200",
};

export function Button({ className, variant = "default", ...props }: ButtonProps) {
  return (
    <button
      className={cn("inline-flex items-center justify-center rounded-full px-5 py-2.5 text-sm font-semibold transition", variants[variant], className)}
      {...props}
    />
  );
}
